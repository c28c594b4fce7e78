#!/usr/bin/env bash
# The README's walkthrough, taken from the README itself and run line by line as written, from
# a tree laid out like a fresh clone after "make" (build/ and tests/ at its top); then its
# control-port session replayed against a loader of its own. Runs without XDG_RUNTIME_DIR, so
# the socket's fallback is what is used.
#   readme_walkthrough_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
src=$1 build=$2
work=$(mktemp -d)
# Loaders started from here carry this run's marker; they are ended by their ids. With "all",
# also the board hosts the walkthrough started, which a failed line leaves serving.
end_loaders() {
  local p exe pids=()
  for p in /proc/[0-9]*; do
    exe=$(readlink "$p/exe" 2>/dev/null) || continue
    if { [ "$exe" = "$build/bin/zobrin" ] || { [ "${1:-}" = all ] && [ "$exe" = "$build/bin/zobrin_sim" ]; }; } &&
      { tr "\0" "\n" <"$p/environ"; } 2>/dev/null | grep -qx "ZOBRIN_WALKTHROUGH=$work"; then
      pids+=("${p#/proc/}")
    fi
  done
  [ ${#pids[@]} -gt 0 ] || return 0
  kill "${pids[@]}" 2>/dev/null || true
  for p in "${pids[@]}"; do
    while kill -0 "$p" 2>/dev/null; do sleep 0.1; done
  done
}
cleanup() {
  end_loaders all
  # A host left serving would keep the test's output open until its time limit.
  [ -z "${sim_pid:-}" ] || kill "$sim_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
export ZOBRIN_WALKTHROUGH=$work
unset XDG_RUNTIME_DIR

# The indented lines of a README section's first block; $2 filters them.
section_block() {
  awk -v head="$1" '
    index($0, head) == 1 { inside = 1; next }
    inside && /^#/ { exit }
    inside && /^    / { started = 1; print substr($0, 5); next }
    inside && started && !/^    / { exit }
  ' "$src/README.md"
}

mkdir "$work/tree"
ln -s "$build" "$work/tree/build"
ln -s "$src/tests" "$work/tree/tests"
cd "$work/tree"

section_block "## Trying it without a board" >"$work/walkthrough.sh"
[ "$(grep -c . "$work/walkthrough.sh")" -ge 10 ] || fail "no walkthrough found in the README"
# Every file the walkthrough names is there.
grep -o 'tests/[A-Za-z0-9_./-]*\.hex' "$work/walkthrough.sh" | sort -u | while read -r f; do
  [ -f "$f" ] || fail "the walkthrough names $f, which is missing"
done
# One shell runs it all, as a user's would; the first failing line fails the test.
if ! bash -e "$work/walkthrough.sh" >"$work/walk.out" 2>&1; then
  cat "$work/walk.out"
  fail "the walkthrough failed"
fi
# The board's flash proves something only when it did not hold the new build before.
grep -qx "r1 does not hold the new build yet" "$work/walk.out" ||
  fail "the board held the new build before it was programmed: $(cat "$work/walk.out")"
grep -q "^flash matches tests/fixtures/demo/blink_zobrin32.hex" "$work/walk.out" || fail "no verified flash: $(cat "$work/walk.out")"
grep -q " reboot 0xFFFFFF" "$work/walk.out" || fail "no reboot by the loader in the events: $(cat "$work/walk.out")"
grep -q "serving on $HOME/zobrin_sim.sock" "$work/walk.out" || fail "the host did not serve on the fallback: $(cat "$work/walk.out")"

# The README's model table is the one zobrin_sim --help prints from the board table.
sed -n 's/^| \(0x[0-9A-F]*\) | \(.*\) | \([0-9]*\) |$/\1 \2 \3/p' "$src/README.md" >"$work/readme_models"
build/bin/zobrin_sim --help | sed -n 's/^  \(0x[0-9A-F][0-9A-F]\)  *\(.*[^ ]\)  *\([0-9][0-9]*\)$/\1 \2 \3/p' >"$work/help_models"
[ "$(wc -l <"$work/help_models")" = 10 ] || fail "zobrin_sim --help lists $(wc -l <"$work/help_models") models"
diff "$work/help_models" "$work/readme_models" || fail "the README's model table differs from zobrin_sim --help"

# The control-port session: ">" lines are sent, "<" lines are the replies expected, with the
# state and the outcome left free (they depend on how far programming has got).
section_block "### Remote control" >"$work/session"
grep -q '^> ' "$work/session" || fail "no control session found in the README"
end_loaders
export ZOBRIN_SIM=$work/session.sock
build/bin/zobrin_sim serve 2>/dev/null &
sim_pid=$!
build/bin/zobrin_sim ping
build/bin/zobrin_sim add s1 0x21
build/bin/zobrin &
for _ in $(seq 200); do
  if exec 3<>/dev/tcp/127.0.0.1/3149; then break; fi 2>/dev/null
  sleep 0.1
done
# The loader must have found the board before the session, as the README says.
for _ in $(seq 200); do
  printf 'status\n' >&3
  block=$(while IFS= read -r -t 10 l <&3; do l=${l%$'\r'}; echo "$l"; [ "$l" = EOT ] && break; done)
  grep -qx "online:1" <<<"$block" && break
  sleep 0.1
done
grep -qx "online:1" <<<"$block" || fail "the loader did not find the board: $block"
exec 3>&-
exec 3<>/dev/tcp/127.0.0.1/3149
while IFS= read -r line; do
  # The README's tree is at /home/you/zobrin; this one is here.
  line=${line//\/home\/you\/zobrin/$PWD}
  case $line in
    "> "*) printf '%s\n' "${line#> }" >&3 ;;
    "< "*)
      want=${line#< }
      IFS= read -r -t 10 got <&3 || fail "no reply where the README shows '$want'"
      got=${got%$'\r'}
      case $want in state:*) want="state:[0-9]*" ;; outcome:*) want="outcome:[0-9]* *" ;; esac
      # shellcheck disable=SC2053
      [[ $got == $want ]] || fail "the README shows '$want', the loader said '$got'"
      ;;
  esac
done <"$work/session"
exec 3>&-
build/bin/zobrin_sim wait s1 reboot --since 0 --timeout 60 || fail "the session did not program the board"
build/bin/zobrin_sim verify s1 tests/fixtures/demo/blink_zobrin32.hex
build/bin/zobrin_sim stop
wait "$sim_pid"
sim_pid=""
echo "README walkthrough test passed"
