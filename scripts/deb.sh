#!/usr/bin/env bash
# Builds zobrin_<version>_amd64.deb and zobrin-sim_<version>_amd64.deb with Debian's tooling
# from a copy of the tree (the build writes beside the tree it builds), then checks them with
# lintian: any error or warning fails.
#   scripts/deb.sh [OUT_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-build-deb}
version=$(sed -n 's/^project(zobrin VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
packaged=$(dpkg-parsechangelog -S Version)
if [ "$version" != "$packaged" ]; then
  echo "deb: the project is $version but debian/changelog says $packaged: add a changelog entry" >&2
  exit 1
fi
rm -rf "$out"
mkdir -p "$out/zobrin-$version"
tar --exclude=./.git --exclude='./build*' --exclude=./debian/build -cf - . | tar -xf - -C "$out/zobrin-$version"
(cd "$out/zobrin-$version" && DEB_BUILD_OPTIONS="parallel=${JOBS:-$(nproc)}" dpkg-buildpackage -us -uc -b)
echo "== lintian"
lintian --fail-on error,warning --info "$out"/zobrin_"$version"_*.changes
rm -rf "$out/zobrin-$version"
ls "$out"/*.deb | sed 's/^/deb: /'
