#!/usr/bin/env bash
# The set-up installs for a need only the lists headed by it (an unheaded list serves "test"),
# only what is missing, says in one line what and why (each list's whole purpose, however many
# lines it takes), and lets apt show its progress.
#   setup_deps_test.sh SOURCE_DIR
set -euo pipefail
src=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

mkdir -p "$work/scripts/packages" "$work/stubs"
cp "$src/scripts/setup-deps.sh" "$work/scripts/"
# A purpose may take more than one comment line; the comments among the packages are not it.
printf '# needed by: demo test\n# the display and,\n# for the window, its fonts\nzobrin-missing-a\n# a note\ncoreutils # installed\n' >"$work/scripts/packages/display.txt"
printf '# needed by: test\n# the cross tools; their runs\nzobrin-missing-b\n' >"$work/scripts/packages/cross.txt"
printf '# the extra tests\nzobrin-missing-c\n' >"$work/scripts/packages/extra.txt"
printf '#!/bin/sh\necho "apt-get $*" >>"%s/apt"\n' "$work" >"$work/stubs/apt-get"
printf '#!/bin/sh\n"$@"\n' >"$work/stubs/sudo"
chmod +x "$work/stubs/apt-get" "$work/stubs/sudo"
setup() { rm -f "$work/apt"; PATH="$work/stubs:$PATH" "$work/scripts/setup-deps.sh" "$@" >"$work/out"; }

# need | the line it prints | the packages apt is asked for
cases=(
  "demo|setup: installing 1 packages for demo: zobrin-missing-a (the display and, for the window, its fonts)|zobrin-missing-a"
  "test|setup: installing 3 packages for test: zobrin-missing-a zobrin-missing-b zobrin-missing-c (the cross tools; their runs; the display and, for the window, its fonts; the extra tests)|zobrin-missing-a zobrin-missing-b zobrin-missing-c"
)
for c in "${cases[@]}"; do
  IFS='|' read -r need line pkgs <<<"$c"
  setup "$need"
  [ "$(head -1 "$work/out")" = "$line" ] || fail "$need: said '$(head -1 "$work/out")'"
  grep -qx "apt-get update" "$work/apt" || fail "$need: no apt-get update"
  grep -qx "apt-get install -y --no-install-recommends $pkgs" "$work/apt" || fail "$need: apt: $(cat "$work/apt")"
  if grep -q -- "-q\|>/dev/null" "$work/apt"; then fail "$need: apt is quietened"; fi
done
setup deb
grep -q "^setup: the 0 packages that deb needs are installed$" "$work/out" || fail "deb: $(cat "$work/out")"
[ ! -e "$work/apt" ] || fail "deb ran apt: $(cat "$work/apt")"
echo "set-up test passed"
