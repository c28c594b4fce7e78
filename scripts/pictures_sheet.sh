#!/usr/bin/env bash
# Writes BUILD/pictures-sheet.png: every picture built into the loader, at its real size, with
# its number, so that the art can be judged as the window shows it.
set -euo pipefail
build=${1:-build}
cd "$(dirname "$0")/.."
dump="$build/bin/zobrin_pictures_dump"
if [ ! -x "$dump" ]; then
  echo "pictures_sheet: $dump is missing; build first" >&2
  exit 1
fi
out="$PWD/$build/pictures-sheet.png"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$dump" "$work"

args=()
for n in $(seq 0 55); do
  file=$(printf '%s/picture_%02d.png' "$work" "$n")
  size=$(identify -format '%wx%h' "$file")
  args+=(-label "$n  ($size)" "$file")
done
# Tiles are as large as the status pictures; smaller pictures sit centred at their own size.
montage "${args[@]}" \
  -tile 5x -geometry '180x106>+10+8' -background '#e9edf1' \
  -font DejaVu-Sans -pointsize 11 -fill '#2c3e50' \
  -title 'Zobrin Loader: built-in pictures' \
  "$out"
echo "pictures-sheet: $out"
