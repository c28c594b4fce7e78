#!/usr/bin/env bash
# Installs the Debian packages that the named needs call for, and only those that are missing:
#   scripts/setup-deps.sh [NEED...]     e.g. build, test, demo, deb; no NEED: every list
# The lists live in scripts/packages/*.txt, one package per line, '#' starts a comment. A list's
# first line "# needed by: NEED..." names the needs it serves (a list without one serves
# "test"); the comment line after it says what the packages are for.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
needs=("$@")

serves() {  # list need
  local tags
  tags=$(sed -n '1s/^# needed by:\(.*\)/\1/p' "$1")
  [ -n "$tags" ] || tags="test"
  [[ " $tags " == *" $2 "* ]]
}

wanted=() lists=()
for list in "$here"/packages/*.txt; do
  chosen=${#needs[@]}
  [ "$chosen" -eq 0 ] && chosen=1 || chosen=0
  for need in "${needs[@]}"; do serves "$list" "$need" && chosen=1; done
  [ "$chosen" -eq 1 ] || continue
  lists+=("$list")
  while read -r line; do
    line=${line%%#*}
    for pkg in $line; do wanted+=("$pkg"); done
  done <"$list"
done

for_what=${needs[*]:-everything}
missing=() why=()
for pkg in $(printf '%s\n' "${wanted[@]}" | sort -u); do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$pkg")
  fi
done
if [ ${#missing[@]} -eq 0 ]; then
  echo "setup: the ${#wanted[@]} packages that $for_what needs are installed"
  exit 0
fi
# A list's purpose: its comment lines before the first package (after its needs), as one line.
purpose() {
  sed -n '1{/^# needed by:/d}; /^#/!q; s/^#[[:space:]]*//; s/[[:space:]]*$//; p' "$1" | paste -sd' ' -
}

# Why: the purpose of each list that brings a missing package.
for list in "${lists[@]}"; do
  for pkg in "${missing[@]}"; do
    if grep -qx "$pkg" <(sed 's/#.*//; s/[[:space:]]//g' "$list"); then
      why+=("$(purpose "$list")")
      break
    fi
  done
done

reasons=$(printf '%s; ' "${why[@]}")
echo "setup: installing ${#missing[@]} packages for $for_what: ${missing[*]} (${reasons%; })"
sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update
$sudo apt-get install -y --no-install-recommends "${missing[@]}"
echo "setup: done"
