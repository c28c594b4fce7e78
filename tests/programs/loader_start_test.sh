#!/usr/bin/env bash
# A loader that zobrin_post_compile cannot start, or that ends before it answers, is explained in
# one line on standard error and in the shared log, before the usual messages.
#   loader_start_test.sh BIN_DIR
set -euo pipefail
bin=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

mkdir "$work/dies" "$work/missing" "$work/plain"
printf '#!/bin/sh\necho "(zobrin:1): Gtk-WARNING: cannot open display: :99" >&2\necho "12:34:56: Error: Unable to initialize GTK+, is DISPLAY set properly?" >&2\nexit 255\n' >"$work/dies/zobrin"
printf '#!/bin/sh\nexit 3\n' >"$work/plain/zobrin"
# As the real loader ends when another of this user runs (its instance test shows it).
mkdir "$work/second"
printf '#!/bin/sh\necho "zobrin: another Zobrin Loader of this user is running (process 42)" >&2\nexit 0\n' >"$work/second/zobrin"
chmod +x "$work/dies/zobrin" "$work/plain/zobrin" "$work/second/zobrin"

# tools dir | env | the line expected | the message it comes before
cases=(
  "dies||zobrin_post_compile: the loader $work/dies/zobrin ended before it answered (exit status 255): Error: Unable to initialize GTK+, is DISPLAY set properly?|Unable find Zobrin Loader.  (p)  Is the Zobrin Loader application running?"
  "missing||zobrin_post_compile: cannot start $work/missing/zobrin: No such file or directory|Could not start Zobrin Loader application! (r=1)"
  "second||zobrin_post_compile: the loader $work/second/zobrin ended before it answered (exit status 0): another Zobrin Loader of this user is running|Unable find Zobrin Loader.  (p)  Is the Zobrin Loader application running?"
  "plain|-u DISPLAY -u WAYLAND_DISPLAY|zobrin_post_compile: the loader $work/plain/zobrin ended before it answered (exit status 3): no display (DISPLAY and WAYLAND_DISPLAY are unset)|Unable find Zobrin Loader.  (p)  Is the Zobrin Loader application running?"
)
for c in "${cases[@]}"; do
  IFS='|' read -r dir envs line before <<<"$c"
  export TMPDIR=$work/tmp-$dir
  mkdir -p "$TMPDIR"
  status=0
  # shellcheck disable=SC2086
  env $envs "$bin/zobrin_post_compile" -file=x -path="$work" -tools="$work/$dir" >"$work/out" 2>"$work/err" || status=$?
  [ $status = 1 ] || fail "$dir: exit status $status"
  grep -n -xF -- "$line" "$work/err" >/dev/null || fail "$dir: standard error: $(cat "$work/err")"
  [ "$(grep -n -xF -- "$line" "$work/err" | cut -d: -f1)" -lt "$(grep -n -F -- "$before" "$work/err" | cut -d: -f1)" ] ||
    fail "$dir: the cause does not come first: $(cat "$work/err")"
  grep -qF -- "post_compile: $line" "$TMPDIR/zobrin_reboot_log.txt" || fail "$dir: log: $(cat "$TMPDIR/zobrin_reboot_log.txt")"
done
# The started loader keeps none of the caller's other descriptors: a build environment that
# waits for the end of a pipe it gave us must not wait for the loader too.
mkdir "$work/fds"
printf '#!/bin/sh\nfor fd in 7 9; do [ -e /proc/$$/fd/$fd ] && exit 7; done\nexit 3\n' >"$work/fds/zobrin"
chmod +x "$work/fds/zobrin"
export TMPDIR=$work/tmp-fds
mkdir -p "$TMPDIR"
exec 7>"$work/seven" 9<"$work/fds/zobrin"
"$bin/zobrin_post_compile" -file=x -path="$work" -tools="$work/fds" >"$work/out" 2>"$work/err" || true
exec 7>&- 9<&-
grep -qF "ended before it answered (exit status 3)" "$work/err" ||
  fail "the started loader held the caller's descriptors: $(cat "$work/err")"
echo "loader start test passed"
