#!/usr/bin/env bash
# The installer into a staged root: every file under DESTDIR, programs stripped, nothing run on
# this system (sudo and udevadm are stand-ins that fail the test when called), and uninstall
# leaves the root empty. Each installed program answers --help and --version from where it was
# put, and the Debian packages' file lists take every installed file, each into one package.
#   install_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
src=$1 build=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

mkdir "$work/stubs" "$work/root"
for tool in sudo udevadm; do
  printf '#!/bin/sh\necho "%s $*" >>"%s/ran"\nexit 1\n' "$tool" "$work" >"$work/stubs/$tool"
  chmod +x "$work/stubs/$tool"
done
run() { PATH="$work/stubs:$PATH" DESTDIR="$work/root" PREFIX=/usr "$src/scripts/install.sh" "$@"; }

run install "$build" >"$work/install.log"
[ ! -e "$work/ran" ] || fail "ran on this system: $(cat "$work/ran")"
(cd "$work/root" && find . -type f | sed 's/^\.//' | sort) >"$work/files"
expected="/usr/bin/zobrin_arduino
/usr/bin/zobrin_arduino_hook
/usr/bin/zobrin_cli
/usr/bin/zobrin_post_compile
/usr/bin/zobrin_reboot
/usr/bin/zobrin_sim
/usr/share/zobrin/arduino/boards.local.txt
/usr/share/zobrin/arduino/platform.local.txt
/usr/lib/udev/rules.d/60-zobrin.rules
/usr/share/applications/zobrin.desktop
/usr/share/bash-completion/completions/zobrin_cli
/usr/share/man/man1/zobrin.1
/usr/share/man/man1/zobrin_arduino.1
/usr/share/man/man1/zobrin_arduino_hook.1
/usr/share/man/man1/zobrin_cli.1
/usr/share/man/man1/zobrin_post_compile.1
/usr/share/man/man1/zobrin_reboot.1
/usr/share/man/man1/zobrin_sim.1"
for size in 16x16 256x256 32x32 48x48; do expected+=$'\n'"/usr/share/icons/hicolor/$size/apps/zobrin.png"; done
[ -x "$build/bin/zobrin" ] && expected+=$'\n'"/usr/bin/zobrin"
diff <(sort <<<"$expected") "$work/files" || fail "installed files differ (< expected, > found)"
# What it said it did is what it did.
diff <(sed -n "s|^install: $work/root||p" "$work/install.log" | sort) "$work/files" || fail "the printed list differs"
for prog in "$work"/root/usr/bin/zobrin "$work"/root/usr/bin/zobrin_{post_compile,reboot,cli,sim}; do
  [ -e "$prog" ] || continue
  if readelf -S "$prog" | grep -q ' \.symtab'; then fail "$prog is not stripped"; fi
  cmp -s "$prog" "$build/bin/$(basename "$prog")" && fail "$prog is the unstripped build"
done
[ "$(stat -c %a "$work/root/usr/bin/zobrin_reboot")" = 755 ] || fail "program mode"
[ "$(stat -c %a "$work/root/usr/share/man/man1/zobrin.1")" = 644 ] || fail "data mode"

# Every program as installed: its version, a help that starts with its name, and a page.
version=$(sed -n 's/^project(zobrin VERSION \([0-9.]*\).*/\1/p' "$src/CMakeLists.txt")
for prog in "$work"/root/usr/bin/*; do
  name=$(basename "$prog")
  out=$(env -u DISPLAY -u WAYLAND_DISPLAY "$prog" --version 2>&1) || fail "$name --version: status $?: $out"
  [ "$out" = "$name $version" ] || fail "$name --version said: $out"
  out=$(env -u DISPLAY -u WAYLAND_DISPLAY "$prog" --help 2>&1) || fail "$name --help: status $?: $out"
  head -1 <<<"$out" | grep -qi "^usage: $name" || fail "$name --help said: $out"
  [ -f "$work/root/usr/share/man/man1/$name.1" ] || fail "$name has no manual page"
done

# The packages: dh_install takes each line of debian/PACKAGE.install (a file, or a folder with
# all below it) from this same staged tree, and dh_missing fails the build on a file none took.
while read -r file; do
  takers=$(cd "$src/debian" && for list in *.install; do
    while read -r entry; do
      case "$file" in "/$entry" | "/$entry"/*) echo "${list%.install}" ;; esac
    done <"$list"
  done)
  [ -n "$takers" ] || fail "$file is in no package (debian/*.install)"
  [ "$(wc -l <<<"$takers")" = 1 ] || fail "$file is in more than one package: $takers"
done <"$work/files"
for list in "$src"/debian/*.install; do
  package=$(basename "$list" .install)
  while read -r entry; do
    [ -e "$work/root/$entry" ] || fail "$package: $entry is not installed"
  done <"$list"
done

run uninstall "$build" >"$work/uninstall.log"
[ ! -e "$work/ran" ] || fail "ran on this system: $(cat "$work/ran")"
[ -z "$(ls -A "$work/root")" ] || fail "left behind: $(cd "$work/root" && find .)"
grep -c "^uninstall: removed $work/root/" "$work/uninstall.log" | grep -qx "$(wc -l <"$work/files")" || fail "uninstall said: $(cat "$work/uninstall.log")"
run uninstall "$build" | grep -q "nothing of zobrin" || fail "a second uninstall"

# Another prefix puts the udev rule where udev reads the administrator's rules.
PATH="$work/stubs:$PATH" DESTDIR="$work/root/" "$src/scripts/install.sh" install "$build" >/dev/null
[ -f "$work/root/etc/udev/rules.d/60-zobrin.rules" ] || fail "PREFIX=/usr/local: no rule in /etc/udev/rules.d"
[ -x "$work/root/usr/local/bin/zobrin_sim" ] || fail "PREFIX=/usr/local: no program"
echo "install test passed"
