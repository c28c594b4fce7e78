#!/usr/bin/env bash
# zobrin_cli's bash completion, as bash runs it: options from the program's help, board IDs and
# serial numbers from its --list (of the virtual board host here), HEX, ELF files and folders for
# the file.
#   completion_test.sh SOURCE_DIR BIN_DIR
set -euo pipefail
src=$1 bin=$2
work=$(mktemp -d)
export ZOBRIN_SIM=$work/sim.sock
trap '"$bin/zobrin_sim" stop >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

"$bin/zobrin_sim" serve >/dev/null 2>&1 &
"$bin/zobrin_sim" ping --timeout 10 >/dev/null
"$bin/zobrin_sim" add b1 0x21 >/dev/null
"$bin/zobrin_sim" add b2 0x1B --serial Z-0042 >/dev/null
mkdir "$work/sketch"
touch "$work/sketch/blink.hex" "$work/sketch/blink.elf" "$work/sketch/notes.txt"

# The words typed | what completion offers, sorted
cases=(
  "zobrin_cli --bo|--board"
  "zobrin_cli --no|--no-reboot"
  "zobrin_cli --res|--restart"
  "zobrin_cli --to|--to-bootloader"
  "zobrin_cli -b |Z-0042 b1 b2"
  "zobrin_cli --board b|b1 b2"
  "zobrin_cli --board Z|Z-0042"
  "zobrin_cli $work/sketch/|$work/sketch/blink.elf $work/sketch/blink.hex"
)
for c in "${cases[@]}"; do
  IFS='|' read -r typed want <<<"$c"
  got=$(cd "$work" && PATH="$bin:$PATH" bash -c '
    source "$1"
    read -ra COMP_WORDS <<<"$2"
    [[ $2 == *" " ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    _zobrin_cli
    printf "%s\n" "${COMPREPLY[@]}" | sort | tr "\n" " "' sh "$src/packaging/bash-completion/zobrin_cli" "$typed")
  [ "${got% }" = "$want" ] || fail "'$typed' completes to '${got% }', not '$want'"
done
echo "completion test passed"
