#!/usr/bin/env bash
# Builds static wxWidgets (msw port: base, core, net, PNG) for x86_64-w64-mingw32 from Debian's
# own source packages, with libpng from Debian's libpng1.6 source, and prints the prefix it
# installed into (the last line of its output). The result is cached outside the tree, keyed by
# the source versions, the compiler and the options, and reused when present.
set -euo pipefail
host=x86_64-w64-mingw32
jobs=${ZOBRIN_JOBS:-$(nproc)}
wx_pkg=wxwidgets3.2 png_pkg=libpng1.6
wx_options=(--with-msw --disable-shared --enable-unicode --without-opengl
  --with-libpng=sys --with-zlib=sys --with-regex=builtin
  --without-libjpeg --without-libtiff --without-expat --without-liblzma --without-libcurl
  --disable-xrc --disable-html --disable-htmlhelp --disable-aui --disable-stc --disable-webview
  --disable-mediactrl --disable-richtext --disable-propgrid --disable-ribbon
  --disable-webrequest --disable-sound --disable-tests)
png_options=(--disable-shared --enable-static)

# Messages go to the caller's stderr, also from inside a step whose output goes to the log.
exec 3>&2
say() { echo "wx-mingw: $*" >&3; }

# apt-get source needs a deb-src entry: one of our own, derived from the Debian entry already here.
ensure_deb_src() {
  if apt-get source --print-uris "$png_pkg" >/dev/null 2>&1; then return; fi
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo=sudo
  local base=/etc/apt/sources.list.d/debian.sources list=/etc/apt/sources.list own
  if [ -f "$base" ]; then
    # The first stanza is the main archive; the same with Types: deb-src.
    own=/etc/apt/sources.list.d/zobrin-deb-src.sources
    awk 'BEGIN{RS=""; ORS="\n\n"} NR==1{sub(/Types: deb/, "Types: deb-src"); print}' "$base" |
      $sudo tee "$own" >/dev/null
  elif [ -f "$list" ] && grep '^deb ' "$list" | grep -vq ' cdrom:'; then
    # The one-line form: the first binary entry from the network (an installation disc has no
    # sources), as a source entry.
    own=/etc/apt/sources.list.d/zobrin-deb-src.list
    base=$list
    awk '/^deb / && !/ cdrom:/{sub(/^deb /, "deb-src "); print; exit}' "$list" | $sudo tee "$own" >/dev/null
  else
    say "no Debian entry in $base or $list to derive a deb-src entry from; add one for the Debian archive"
    exit 1
  fi
  say "added the source entry $own (from $base), then apt-get update"
  $sudo apt-get update -qq
}

src_version() { apt-cache showsrc "$1" | awk '/^Version:/{print $2; exit}'; }

# Runs started at once (two checkouts, a test run beside a demo) share the cache and the
# system's package lists: one sets up and builds, the others wait for it, then reuse the result.
lock=${XDG_CACHE_HOME:-$HOME/.cache}/zobrin/wx-mingw.lock
mkdir -p "$(dirname "$lock")"
exec 9>"$lock"
if ! flock -n 9; then
  say "waiting for another run's build of the toolkit (lock $lock)"
  flock 9
fi
ensure_deb_src
wx_version=$(src_version "$wx_pkg")
png_version=$(src_version "$png_pkg")
[ -n "$wx_version" ] && [ -n "$png_version" ] || { say "no source versions for $wx_pkg / $png_pkg"; exit 1; }
cc_version=$($host-gcc-posix -dumpfullversion)
key=$(printf '%s\n' "$wx_version" "$png_version" "$cc_version" "${wx_options[*]}" "${png_options[*]}" |
  sha256sum | cut -c1-12)
cache=${XDG_CACHE_HOME:-$HOME/.cache}/zobrin/wx-mingw-${wx_version//[:+~]/_}-$key
prefix=$cache/prefix
if [ -f "$cache/done" ]; then
  say "reusing $prefix"
  echo "$prefix"
  exit 0
fi

rm -rf "$cache"
mkdir -p "$cache/src"
log=$cache/build.log
: >"$log"
step_no=0
step() {
  step_no=$((step_no + 1))
  local what=$1
  shift
  say "[$step_no/7] $what"
  if ! "$@" >>"$log" 2>&1; then
    say "failed: $what; the log is $log"
    tail -n 20 "$log" >&2
    exit 1
  fi
}

# The long compile shows how far it got every 30 s: objects made of those make has to make.
compile_with_progress() {
  local total made pid
  total=$(make -n 2>/dev/null | grep -c -- ' -c -o ' || true)
  touch "$cache/compile-start"
  make -j "$jobs" >>"$log" 2>&1 &
  pid=$!
  while ! wait_for "$pid" 30; do
    made=$(find . -name '*.o' -newer "$cache/compile-start" | wc -l)
    say "      $made of $total files compiled ($((SECONDS - start)) s)"
  done
  wait "$pid"
}
# True once process pid has ended (within seconds), false while it still runs.
wait_for() {
  local i
  for ((i = 0; i < $2; i++)); do
    kill -0 "$1" 2>/dev/null || return 0
    sleep 1
  done
  ! kill -0 "$1" 2>/dev/null
}

start=$SECONDS
cd "$cache/src"
step "fetching the sources of $png_pkg $png_version" apt-get source -qq "$png_pkg=$png_version"
step "fetching the sources of $wx_pkg $wx_version" apt-get source -qq "$wx_pkg=$wx_version"
png_dir=$(find "$cache/src" -maxdepth 1 -type d -name 'libpng1.6-*' | head -n1)
wx_dir=$(find "$cache/src" -maxdepth 1 -type d -name 'wxwidgets3.2-*' | head -n1)
export CC=$host-gcc-posix CXX=$host-g++-posix
export CPPFLAGS="-I$prefix/include" LDFLAGS="-L$prefix/lib"
mkdir -p "$cache/png-build" "$cache/wx-build"
cd "$cache/png-build"
step "configuring libpng" "$png_dir/configure" --host=$host --prefix="$prefix" "${png_options[@]}"
step "building libpng ($jobs jobs)" make -j "$jobs" install
cd "$cache/wx-build"
step "configuring wxWidgets" "$wx_dir/configure" --host=$host --prefix="$prefix" "${wx_options[@]}"
step "building wxWidgets ($jobs jobs; the longest step)" compile_with_progress
step "installing wxWidgets" make install
touch "$cache/done"
# Only the installed result is kept: the sources and objects are ten times its size.
rm -rf "$cache/src" "$cache/png-build" "$cache/wx-build"
say "built in $((SECONDS - start)) s into $prefix"
echo "$prefix"
