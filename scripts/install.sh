#!/usr/bin/env bash
# Installs, or removes again, the programs, the Arduino integration, the manual pages, the udev
# rule that gives the logged-in user the boards, zobrin_cli's bash completion, and the application
# icon with its desktop entry:
#   scripts/install.sh install|uninstall [BUILD_DIR]
# As in GNU makefiles: PREFIX (default /usr/local) is where the files will live, DESTDIR stages
# them under another root; BINDIR, DATADIR, MANDIR and UDEV_RULES_DIR override single places.
# With DESTDIR set nothing outside it is written and nothing is run on this system. Programs are
# stripped unless NOSTRIP is set (packaging strips them itself, keeping the debug symbols).
set -euo pipefail
action=${1:-install}
build=${2:-build}
cd "$(dirname "$0")/.."

prefix=${PREFIX:-/usr/local}
bindir=${BINDIR:-$prefix/bin}
datadir=${DATADIR:-$prefix/share}
mandir=${MANDIR:-$datadir/man}
# udev reads only its own directories: the system's under /usr, the administrator's in /etc.
if [ -z "${UDEV_RULES_DIR:-}" ]; then
  case "$prefix" in
    /usr) UDEV_RULES_DIR=/usr/lib/udev/rules.d ;;
    *) UDEV_RULES_DIR=/etc/udev/rules.d ;;
  esac
fi
destdir=${DESTDIR:-}
destdir=${destdir%/}
case "$action" in install | uninstall) ;; *)
  echo "usage: scripts/install.sh install|uninstall [BUILD_DIR]" >&2
  exit 2
  ;;
esac
sudo=""
if [ -z "$destdir" ] && [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi

# The plan: mode, source, destination (without DESTDIR), one entry a line.
plan() {
  local prog rules icon page
  for prog in zobrin zobrin_post_compile zobrin_reboot zobrin_cli zobrin_sim; do
    echo "program $build/bin/$prog $bindir/$prog"
  done
  # The Arduino integration: its command beside the programs, the platform files it adds
  # (it finds them in ../share/zobrin/arduino from its own folder).
  for prog in zobrin_arduino zobrin_arduino_hook; do
    echo "0755 packaging/arduino/$prog $bindir/$prog"
  done
  for txt in platform.local.txt boards.local.txt; do
    echo "0644 packaging/arduino/$txt $datadir/zobrin/arduino/$txt"
  done
  echo "0644 packaging/bash-completion/zobrin_cli $datadir/bash-completion/completions/zobrin_cli"
  for page in man/*.1; do
    [ -f "$page" ] && echo "0644 $page $mandir/man1/$(basename "$page")"
  done
  for rules in packaging/udev/*.rules; do
    [ -f "$rules" ] && echo "0644 $rules $UDEV_RULES_DIR/$(basename "$rules")"
  done
  if [ -d packaging/icons/hicolor ]; then
    (cd packaging/icons && find hicolor -type f | sort) | while read -r icon; do
      echo "0644 packaging/icons/$icon $datadir/icons/$icon"
    done
  fi
  for desktop in packaging/*.desktop; do
    [ -f "$desktop" ] && echo "0644 $desktop $datadir/applications/$(basename "$desktop")"
  done
  return 0
}

changed=0
if [ "$action" = install ]; then
  while read -r mode src dest; do
    if [ "$mode" = program ]; then
      if [ ! -x "$src" ]; then
        echo "install: skipped $dest ($src is not built)"
        continue
      fi
      strip=-s
      [ -n "${NOSTRIP:-}" ] && strip=""
      $sudo install -D -m 0755 $strip "$src" "$destdir$dest"
    else
      $sudo install -D -m "$mode" "$src" "$destdir$dest"
    fi
    echo "install: $destdir$dest"
    changed=1
  done < <(plan)
else
  while read -r mode src dest; do
    if [ -e "$destdir$dest" ] || [ -L "$destdir$dest" ]; then
      $sudo rm -f "$destdir$dest"
      echo "uninstall: removed $destdir$dest"
      changed=1
      # A staged root is ours alone: the folders it leaves empty go too.
      if [ -n "$destdir" ]; then
        dir=$(dirname "$destdir$dest")
        while [ "$dir" != "$destdir" ] && [ "${dir#"$destdir"/}" != "$dir" ] && rmdir "$dir" 2>/dev/null; do
          dir=$(dirname "$dir")
        done
      fi
    fi
  done < <(plan)
  [ "$changed" = 1 ] || echo "uninstall: nothing of zobrin under ${destdir:-}$prefix"
fi

# The live system learns of a new or removed rule; a staged root is left to its own system.
if [ "$changed" = 1 ] && [ -z "$destdir" ] && command -v udevadm >/dev/null 2>&1 && [ -d /run/udev ]; then
  echo "$action: reloading udev rules"
  $sudo udevadm control --reload-rules && $sudo udevadm trigger --subsystem-match=hidraw --subsystem-match=tty || true
fi
