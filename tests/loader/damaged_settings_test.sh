#!/usr/bin/env bash
# A settings file the loader cannot read does not stop its start: the real loader, started with
# a damaged zobrin.conf, opens its control port with no message box on the screen, the real
# zobrin_post_compile hands it a file, and the damaged file is kept whole beside the new one.
#   damaged_settings_test.sh BIN_DIR FIXTURES_DIR
set -euo pipefail
bin=$1 fixtures=$2
work=$(mktemp -d)
loader=""
end_loader() {
  [ -n "$loader" ] || return 0
  kill "$loader" 2>/dev/null || true
  wait "$loader" 2>/dev/null || true
  loader=""
}
trap 'end_loader; chmod -R u+rwx "$work" 2>/dev/null; rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
cp "$fixtures/demo/blink.hex" "$work/"

# The toolkit's box for its own errors has the title "Zobrin Error".
error_box() { xwininfo -root -tree 2>/dev/null | grep -F '"Zobrin Error"'; }

# Starts the loader and waits until its control port answers with the greeting; fails as soon
# as a message box is on the screen or the loader has ended.
start_loader() {
  local as=()
  [ "$name" != unreadable ] || as=("${modes_apply[@]}")
  "${as[@]}" "$bin/zobrin" >"$case_dir/loader.out" 2>&1 &
  loader=$!
  for _ in $(seq 1 600); do
    if exec 3<>/dev/tcp/127.0.0.1/3149; then
      IFS= read -r -t 10 greeting <&3 || greeting=""
      exec 3>&-
      [ "${greeting%$'\r'}" = "Zobrin Loader 1.36" ] || fail "$name: greeting '$greeting'"
      return 0
    fi 2>/dev/null
    box=$(error_box) && fail "$name: a message box stopped the start: $box"
    kill -0 "$loader" 2>/dev/null || fail "$name: the loader ended: $(cat "$case_dir/loader.out")"
    sleep 0.1
  done
  fail "$name: the control port never answered"
}

# name | how the settings file is damaged
cases=(
  "no-equals|printf 'pos_x=200\nthis line has no equals sign\npos_y=300\n' >zobrin.conf"
  "binary|printf '\211PNG\r\n\032\n\0\0\0\rIHDR\0\0\0\264\0\0\0jpos_x=200\n' >zobrin.conf"
  "directory|mkdir zobrin.conf"
)
# Root, or a user mapped to root in a namespace, reads files of mode 000; without these two
# capabilities the modes apply to it as to any user.
modes_apply=(setpriv "--bounding-set=-dac_override,-dac_read_search" "--inh-caps=-dac_override,-dac_read_search")
touch "$work/probe" && chmod 000 "$work/probe"
if "${modes_apply[@]}" test ! -r "$work/probe" 2>/dev/null; then
  cases+=("unreadable|printf 'pos_x=200\n' >zobrin.conf && chmod 000 zobrin.conf")
else
  echo "unreadable file not tried (file modes do not apply to this user)"
fi

for c in "${cases[@]}"; do
  IFS='|' read -r name damage <<<"$c"
  case_dir=$work/$name
  export XDG_CONFIG_HOME=$case_dir/config TMPDIR=$case_dir/tmp
  mkdir -p "$XDG_CONFIG_HOME" "$TMPDIR"
  conf=$XDG_CONFIG_HOME/zobrin.conf
  (cd "$XDG_CONFIG_HOME" && eval "$damage")
  inode=$(stat -c %i "$conf")
  [ -d "$conf" ] || [ ! -r "$conf" ] || cp "$conf" "$case_dir/original"

  start_loader
  status=0
  "$bin/zobrin_post_compile" -file=blink -path="$work" -tools="$bin" >"$case_dir/pc.out" 2>&1 || status=$?
  [ $status = 0 ] || fail "$name: zobrin_post_compile exit status $status: $(cat "$case_dir/pc.out")"
  box=$(error_box) && fail "$name: a message box is on the screen: $box"

  if [ "$name" = directory ]; then
    # Nothing the loader could read or replace: it stays, and nothing is moved aside.
    if [ ! -d "$conf" ] || [ "$(stat -c %i "$conf")" != "$inode" ]; then fail "$name: the directory was replaced"; fi
    [ ! -e "$conf.bad" ] || fail "$name: something was moved aside"
  else
    [ "$(stat -c %i "$conf.bad" 2>/dev/null)" = "$inode" ] ||
      fail "$name: the damaged file is not kept as $conf.bad: $(ls -la "$XDG_CONFIG_HOME")"
    [ ! -f "$case_dir/original" ] || cmp -s "$case_dir/original" "$conf.bad" ||
      fail "$name: the kept file differs from the damaged one"
    # The file handed over is stored in a settings file of the loader's own.
    grep -qx "file=blink.hex" "$conf" || fail "$name: the new settings: $(cat "$conf")"
  fi
  end_loader
  echo "PASS: $name"
done
