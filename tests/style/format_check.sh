#!/usr/bin/env bash
# Every C++ file of the project as the committed .clang-format writes it (fixtures aside).
set -euo pipefail
cd "$1"
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t files < <(git ls-files '*.cpp' '*.h' | grep -v '^tests/fixtures/')
else
  mapfile -t files < <(find . -path ./build\* -prune -o -path ./tests/fixtures -prune -o \
                         \( -name '*.cpp' -o -name '*.h' \) -print | grep -v '^./build')
fi
clang-format --dry-run --Werror "${files[@]}"
echo "format_check: ${#files[@]} files as .clang-format writes them"
