#!/usr/bin/env bash
# What the Windows shell and a Windows user see of the programs as shipped (the folder the zip
# and the installer are made from):
# - zobrin.exe's icon: the shell shows a program (and its shortcuts, and its entry in the
#   installed programs, both at index 0) with the first icon group in the resource directory,
#   which is sorted by name. That must be the loader's "ZOBRIN" group, holding its four images
#   once each.
# - every program's version resource, and the installer's, read as the file's properties read
#   it (under wine), from the project's version;
# - zobrin.exe's one manifest: per-monitor DPI awareness (v2) with the system-wide one as the
#   fallback, so the window is drawn at the screen's scale rather than stretched;
# - every console program's one manifest, long-path aware: build folders and sketchbooks deep
#   in a profile pass MAX_PATH;
# - the zip: the programs, the README and the manual pages as text with Windows line ends.
#   resource_test.sh MINGW_BUILD_DIR SOURCE_DIR   (isolated)
set -euo pipefail
out=$1 src=$2
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$out/CMakeCache.txt")
stage=$out/zobrin-$version
programs=(zobrin zobrin_post_compile zobrin_reboot zobrin_cli zobrin_arduino zobrin_arduino_hook)
export WINEDEBUG=-all WINEPREFIX=$TMPDIR/resource-prefix
trap 'wineserver -k 2>/dev/null || true' EXIT
status=0
fail() { echo "FAIL: $*"; status=1; }

exe=$stage/zobrin.exe
dump=$(x86_64-w64-mingw32-objdump -x "$exe" | sed -n '/Resource Directory section/,/^$/p')
# Top-level entries are two spaces in, names of a type four.
groups=$(awk '/^[0-9a-f]+   Entry: ID: /{type=$4} type=="0x00000e," && /^[0-9a-f]+     Entry: name:/{print $(NF-2)}' <<<"$dump" | tr -d ',')
images=$(awk '/^[0-9a-f]+   Entry: ID: /{type=$4} type=="0x000003," && /^[0-9a-f]+     Entry: ID: /{n++} END{print n+0}' <<<"$dump")
first=$(head -n 1 <<<"$groups")
[ "$first" = "ZOBRIN" ] || fail "the first icon group is '${first:-none}', not ZOBRIN (groups: $(echo $groups))"
[ "$images" = 4 ] || fail "$images icon images, expected the 4 of the ZOBRIN group"
[ $status = 0 ] && echo "ok: icon group ZOBRIN first, 4 images"

wineboot -i >/dev/null 2>&1
wineserver -w
probe() { wine "$out/bin/zobrin_resource_probe.exe" "$1" "$(winepath -w "$2")" 2>/dev/null | tr -d '\r'; }
for p in "${programs[@]}"; do
  got=$(probe version "$stage/$p.exe" || true)
  expected="fixed $version.0.0 $version.0.0"
  for v in "CompanyName: Norv" "FileVersion: $version" "InternalName: $p" "OriginalFilename: $p.exe" \
    "ProductName: Zobrin" "ProductVersion: $version"; do
    expected+=$'\n'"$v"
  done
  # The description is the program's own; the rest is as expected, line for line.
  [ "$(grep -v '^FileDescription: .' <<<"$got")" = "$expected" ] && grep -q '^FileDescription: Zobrin ' <<<"$got" ||
    fail "$p.exe's version resource:"$'\n'"$got"
done
[ $status = 0 ] && echo "ok: a version resource of $version in ${programs[*]}"
setup=$out/zobrin-$version-setup.exe
got=$(probe version "$setup" || true)
for v in "fixed $version.0.0 $version.0.0" "CompanyName: Norv" "FileVersion: $version" "ProductName: Zobrin" \
  "ProductVersion: $version" "FileDescription: Zobrin Setup"; do
  grep -qxF "$v" <<<"$got" || fail "$(basename "$setup")'s version resource lacks '$v':"$'\n'"$got"
done
[ $status = 0 ] && echo "ok: $(basename "$setup") has a version resource of $version"

manifests=$(probe manifests "$exe" || true)
# One manifest, as the process's own (ID 1); the DPI settings of the Windows versions that know
# them: per monitor (v2) first, then the system-wide awareness of those before.
[ "$(grep -c '^manifest ' <<<"$manifests")" = 1 ] && grep -qx 'manifest 1' <<<"$manifests" ||
  fail "zobrin.exe's manifests: $(grep '^manifest ' <<<"$manifests" | tr '\n' ' ')"
grep -Eq '<dpiAwareness [^>]*>PerMonitorV2, *system</dpiAwareness>' <<<"$manifests" ||
  fail "no per-monitor v2 awareness with a system fallback: $(grep -i dpi <<<"$manifests")"
grep -Eq '<dpiAware [^>]*>true</dpiAware>' <<<"$manifests" || fail "no dpiAware true: $(grep -i dpi <<<"$manifests")"
grep -q 'Microsoft.Windows.Common-Controls' <<<"$manifests" || fail "the manifest lost the controls' current look"
[ $status = 0 ] && echo "ok: zobrin.exe has one manifest: per-monitor v2 DPI awareness, system-aware before that"
for p in "${programs[@]}"; do
  [ "$p" = zobrin ] && continue
  manifests=$(probe manifests "$stage/$p.exe" || true)
  [ "$(grep -c '^manifest ' <<<"$manifests")" = 1 ] && grep -qx 'manifest 1' <<<"$manifests" &&
    grep -Eq '<longPathAware [^>]*>true</longPathAware>' <<<"$manifests" ||
    fail "$p.exe's manifests:"$'\n'"$manifests"
done
[ $status = 0 ] && echo "ok: one long-path-aware manifest in each console program"

zip=$out/zobrin-$version-windows.zip
expected=$(
  for p in "${programs[@]}"; do echo "$p.exe"; done
  echo README.txt
  for p in "${programs[@]}"; do if [ -f "$src/man/$p.1" ]; then echo "doc/$p.txt"; fi; done
)
listed=$(cmake -E tar tf "$zip" | sed "s|^zobrin-$version/||" | grep -v '/$' | grep -v '^$')
[ "$(sort <<<"$listed")" = "$(sort <<<"$expected")" ] ||
  fail "the zip holds:"$'\n'"$listed"$'\n'"expected:"$'\n'"$expected"
grep -q '^doc/zobrin_reboot.txt$' <<<"$listed" || fail "no manual page in the zip"
mkdir -p "$TMPDIR/zip"
(cd "$TMPDIR/zip" && cmake -E tar xf "$zip")
unpacked=$TMPDIR/zip/zobrin-$version
cmp -s <(sed 's/$/\r/' "$src/README.md") "$unpacked/README.txt" || fail "README.txt is not README.md with Windows line ends"
for page in "$unpacked"/doc/*.txt; do
  name=$(basename "$page" .txt)
  # Every line ends in CR LF, and the page is the manual page's text, not its source.
  [ "$(grep -vc $'\r$' "$page")" = 0 ] || fail "doc/$name.txt has lines without CR LF"
  grep -q "^NAME"$'\r'"\$" "$page" && grep -q "^SYNOPSIS"$'\r'"\$" "$page" && ! grep -q '^\.SH' "$page" ||
    fail "doc/$name.txt is not the formatted manual page: $(head -n 5 "$page")"
done
for p in "${programs[@]}"; do cmp -s "$stage/$p.exe" "$unpacked/$p.exe" || fail "the zip's $p.exe is not the shipped one"; done
[ $status = 0 ] && echo "ok: the zip holds the programs, README.txt and the manual pages as text"
exit $status
