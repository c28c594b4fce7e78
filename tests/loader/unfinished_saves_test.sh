#!/usr/bin/env bash
# The real loader killed (SIGKILL) while it saves its settings leaves its unfinished copy
# beside zobrin.conf; the next start removes such copies, and only them: a file of the user's
# that looks alike, a copy written after the start (another save under way), a link and a
# directory of the saver's name all stay.
#   unfinished_saves_test.sh BIN_DIR FIXTURES_DIR
set -euo pipefail
bin=$1 fixtures=$2
work=$(mktemp -d)
loader=""
end_loader() {
  [ -n "$loader" ] || return 0
  kill -"${1:-TERM}" "$loader" 2>/dev/null || true
  wait "$loader" 2>/dev/null || true
  loader=""
}
trap 'end_loader KILL; rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
export XDG_CONFIG_HOME=$work/config TMPDIR=$work/tmp
mkdir -p "$XDG_CONFIG_HOME" "$TMPDIR" "$work/files"
# Long names make each save take a while, so that kills land inside one.
a=$(printf 'a%.0s' $(seq 180)).hex b=$(printf 'b%.0s' $(seq 180)).hex
cp "$fixtures/demo/blink.hex" "$work/files/$a"
cp "$fixtures/demo/blink.hex" "$work/files/$b"

# Starts the loader; returns once its control port has greeted, on descriptor 3.
start_loader() {
  "$bin/zobrin" >>"$work/loader.out" 2>&1 &
  loader=$!
  for _ in $(seq 1 600); do
    if exec 3<>/dev/tcp/127.0.0.1/3149; then
      IFS= read -r -t 10 greeting <&3 || greeting=""
      [ "${greeting%$'\r'}" = "Zobrin Loader 1.36" ] || fail "greeting '$greeting'"
      return 0
    fi 2>/dev/null
    kill -0 "$loader" 2>/dev/null || fail "the loader ended: $(cat "$work/loader.out")"
    sleep 0.1
  done
  fail "the control port never answered"
}
saving_copies() { find "$XDG_CONFIG_HOME" -maxdepth 1 -name 'zobrin.conf.saving-??????.tmp' -type f | sort; }

# Kills during saves until some left their copies.
left=""
for round in $(seq 1 40); do
  start_loader
  # Each command saves the settings; the kill comes while they follow one another.
  (
    for k in $(seq 1 200); do
      printf 'dir:%s/\nfile:%s\n' "$work/files" "$([ $((k % 2)) = 0 ] && echo "$a" || echo "$b")"
    done >&3
  ) 2>/dev/null &
  writer=$!
  sleep "0.0$((RANDOM % 10))"
  end_loader KILL
  wait "$writer" 2>/dev/null || true
  exec 3>&-
  left=$(saving_copies)
  [ -z "$left" ] || break
done
[ -n "$left" ] || fail "40 kills during saves left no unfinished copy to remove"
echo "after $round kills: $(echo "$left" | wc -l) unfinished copies"

# Beside them, names that are not the saver's leftovers, all older than the next start.
kept=(zobrin.conf.backup zobrin.conf.a1B2c3 zobrin.conf.saving-a1B2c3 zobrin.conf.saving-a1B2c.tmp
  zobrin.conf.saving-a1B2c3.tmp~ other.conf.saving-a1B2c3.tmp)
for name in "${kept[@]}"; do echo "keep me" >"$XDG_CONFIG_HOME/$name"; done
ln -s zobrin.conf.backup "$XDG_CONFIG_HOME/zobrin.conf.saving-Lnk123.tmp"
mkdir "$XDG_CONFIG_HOME/zobrin.conf.saving-Dir123.tmp"
touch -h -d '1 hour ago' "$XDG_CONFIG_HOME"/*
kept+=(zobrin.conf.saving-Lnk123.tmp zobrin.conf.saving-Dir123.tmp)
# A save under way in another loader: written after this start began.
fresh=$XDG_CONFIG_HOME/zobrin.conf.saving-Frsh99.tmp
echo "being saved" >"$fresh"
touch -d '+1 hour' "$fresh"
start_loader
exec 3>&-

[ "$(saving_copies)" = "$fresh" ] || fail "left after the start: $(saving_copies)"
for name in "${kept[@]}"; do
  [ -e "$XDG_CONFIG_HOME/$name" ] || [ -L "$XDG_CONFIG_HOME/$name" ] || fail "$name was removed"
done
[ "$(cat "$XDG_CONFIG_HOME/zobrin.conf.backup")" = "keep me" ] || fail "zobrin.conf.backup changed"
end_loader
echo "PASS"
