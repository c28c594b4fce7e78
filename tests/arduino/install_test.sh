#!/usr/bin/env bash
# zobrin_arduino on copies of the platform folders a user has: Debian's system one, a sketchbook
# copy with the user's own platform.local.txt, an IDE-installed package with its own toolchain,
# and a platform without the ATmega32U4 core. Install, install again, an edit of the user's,
# remove: only the local files change, nothing twice, and remove restores every byte.
set -euo pipefail
root=$ZOBRIN_TEST_ROOT
cmd=$(cd "$(dirname "$0")/../../packaging/arduino" && pwd)/zobrin_arduino
fail() { echo "FAIL: $*" >&2; exit 1; }

tools="$root/zobrin tools"
mkdir -p "$tools"
ln -s "$ZOBRIN_BIN_DIR/zobrin_post_compile" "$tools/zobrin_post_compile"

system=$root/system
sketchbook="$HOME/my sketches"
packages=$HOME/.arduino15/packages
mkdir -p "$system/arduino" "$sketchbook/hardware/arduino" "$packages/arduino/hardware/avr" "$sketchbook/hardware/other/arm"
cp -r /usr/share/arduino/hardware/arduino/avr "$system/arduino/"
cp -r /usr/share/arduino/hardware/arduino/avr "$sketchbook/hardware/arduino/"
cp -r /usr/share/arduino/hardware/arduino/avr "$packages/arduino/hardware/avr/1.8.6"
echo "name=Some ARM boards" >"$sketchbook/hardware/other/arm/platform.txt"
# IDE 1.8 names the sketchbook in its preferences.
echo "sketchbook.path=$sketchbook" >"$HOME/.arduino15/preferences.txt"
# An installed package brings its own compiler, made for its core.
sed -i 's|^compiler.path=.*|compiler.path={runtime.tools.avr-gcc.path}/bin/|' "$packages/arduino/hardware/avr/1.8.6/platform.txt"
# The user's own lines: a CR LF line, an extra flag of theirs, no line end at the end.
user_file="$sketchbook/hardware/arduino/avr/platform.local.txt"
printf 'compiler.c.extra_flags=-DMINE\r\ncompiler.cpp.extra_flags=-DUSER_FLAG\n# my note' >"$user_file"

pristine=$root/pristine
mkdir -p "$pristine"
cp -a "$system" "$HOME" "$pristine/"
same_as_pristine() {
  diff -r --no-dereference "$pristine/system" "$system" && diff -r --no-dereference "$pristine/home" "$HOME"
}

run() {  # expected status, arguments...
  local want=$1
  shift
  local got=0
  ZOBRIN_ARDUINO_SYSTEM=$system "$cmd" "$@" >"$root/out" 2>&1 || got=$?
  [ "$got" = "$want" ] || fail "zobrin_arduino $* exited $got: $(cat "$root/out")"
}
said() { grep -qF -- "$1" "$root/out" || fail "expected '$1' in: $(cat "$root/out")"; }

# Listing changes nothing and names what was found.
run 0 --list
said "$system/arduino/avr (Arduino AVR Boards (Debian packaged))"
said "$sketchbook/hardware/arduino/avr "
said "$packages/arduino/hardware/avr/1.8.6 "
said "$sketchbook/hardware/other/arm (Some ARM boards)"
said "left alone: no ATmega32U4 core here"
same_as_pristine || fail "--list changed files"

run 0 --tools "$tools"
said "created with the Zobrin additions"
said "Zobrin additions appended"
[ -e "$sketchbook/hardware/other/arm/platform.local.txt" ] && fail "the ARM platform was touched"
# Only the local files changed.
changed=$({ diff -rq --no-dereference "$pristine/system" "$system"; diff -rq --no-dereference "$pristine/home" "$HOME"; } | sort || true)
expected=$(sort <<EOF_
Files $pristine/home/my sketches/hardware/arduino/avr/platform.local.txt and $user_file differ
Only in $system/arduino/avr: boards.local.txt
Only in $system/arduino/avr: platform.local.txt
Only in $HOME/.arduino15/packages/arduino/hardware/avr/1.8.6: boards.local.txt
Only in $HOME/.arduino15/packages/arduino/hardware/avr/1.8.6: platform.local.txt
Only in $sketchbook/hardware/arduino/avr: boards.local.txt
EOF_
)
[ "$changed" = "$expected" ] || fail "changed files: $changed"

# The user's lines come first, byte for byte, and a line end closes their last one.
{ printf 'compiler.c.extra_flags=-DMINE\r\ncompiler.cpp.extra_flags=-DUSER_FLAG\n# my note\n'; } >"$root/user_lines"
cmp -n "$(stat -c %s "$root/user_lines")" "$root/user_lines" "$user_file" || fail "the user's lines were not kept"
# The DECIMAL_DIG mend where Debian's compiler needs it, with the user's flag kept; not where
# the platform brings its own compiler.
grep -qx 'compiler.cpp.extra_flags=-DUSER_FLAG -DDECIMAL_DIG=__DECIMAL_DIG__' "$user_file" || fail "no mend keeping the user's flag"
grep -qx 'compiler.cpp.extra_flags=-DDECIMAL_DIG=__DECIMAL_DIG__' "$system/arduino/avr/platform.local.txt" || fail "no mend on the system platform"
grep -q DECIMAL_DIG "$packages/arduino/hardware/avr/1.8.6/platform.local.txt" && fail "a mend where the platform's own compiler needs none"
grep -qxF "zobrin.tools=$tools" "$system/arduino/avr/platform.local.txt" || fail "tools folder not named"
# The hook's words quoted, and the size recipe last and bare, so that the build splits it as it
# splits the recipe itself.
grep -qxF 'zobrin20.recipe.hooks.postbuild.90.pattern="{zobrin.hook}/zobrin_arduino_hook" "{build.path}" "{build.project_name}" "{zobrin.tools}" "-max={upload.maximum_size}" "-max-data={upload.maximum_data_size}" "-regex={recipe.size.regex}" "-regex-data={recipe.size.regex.data}" -- {recipe.size.pattern}' \
  "$system/arduino/avr/boards.local.txt" || fail "no quoted hook for the board"

# Installing again changes nothing.
snapshot=$root/snapshot
mkdir -p "$snapshot"
cp -a "$system" "$HOME" "$snapshot/"
run 0 --tools "$tools"
said "already up to date"
grep -qE "appended|created|updated" "$root/out" && fail "a second install changed something: $(cat "$root/out")"
diff -r --no-dereference "$snapshot/system" "$system" && diff -r --no-dereference "$snapshot/home" "$HOME" || fail "a second install changed files"

# Another tools folder replaces the block in place; a line the user adds after it stays.
echo 'tools.avrdude.upload.params.verbose=-v -v' >>"$user_file"
mkdir -p "$root/elsewhere"
ln -s "$ZOBRIN_BIN_DIR/zobrin_post_compile" "$root/elsewhere/zobrin_post_compile"
run 0 --tools "$root/elsewhere"
said "Zobrin additions updated"
[ "$(grep -c '^# >>> zobrin' "$user_file")" = 1 ] || fail "two blocks after an update"
grep -qxF "zobrin.tools=$root/elsewhere" "$user_file" || fail "tools folder not updated"
[ "$(tail -n 1 "$user_file")" = 'tools.avrdude.upload.params.verbose=-v -v' ] || fail "the user's later line moved"

# Remove: the user's later line stays, everything else is as it was.
run 0 --remove
said "removed (it was ours)"
said "Zobrin additions taken out, your lines kept"
printf 'compiler.c.extra_flags=-DMINE\r\ncompiler.cpp.extra_flags=-DUSER_FLAG\n# my notetools.avrdude.upload.params.verbose=-v -v\n' >"$root/want"
cmp "$root/want" "$user_file" || fail "remove did not keep the user's file: $(od -c "$user_file" | tail -3)"
printf 'compiler.c.extra_flags=-DMINE\r\ncompiler.cpp.extra_flags=-DUSER_FLAG\n# my note' >"$user_file"
same_as_pristine || fail "remove left differences"
run 0 --remove
said "nothing to take out"

# Install and remove straight after: every byte as before.
run 0 --tools "$tools"
run 0 --remove
same_as_pristine || fail "install then remove is not byte-identical"

# A block whose end line the user took out is the user's now: install and remove keep it.
printf 'a=1\n# >>> zobrin: added by zobrin_arduino; zobrin_arduino --remove takes it out\nx=1\n' >"$root/lost_end"
cp "$root/lost_end" "$system/arduino/avr/platform.local.txt"
run 0 --tools "$tools" --hardware "$system"
run 0 --remove --hardware "$system"
cmp "$root/lost_end" "$system/arduino/avr/platform.local.txt" || fail "a block without its end line was not kept"
rm "$system/arduino/avr/platform.local.txt"

# A user who mended DECIMAL_DIG already gets no second mend.
echo 'compiler.cpp.extra_flags=-DDECIMAL_DIG=__DECIMAL_DIG__' >"$system/arduino/avr/platform.local.txt"
run 0 --tools "$tools" --hardware "$system"
[ "$(grep -c DECIMAL_DIG "$system/arduino/avr/platform.local.txt")" = 1 ] || fail "a second DECIMAL_DIG mend"
run 0 --remove --hardware "$system"
rm "$system/arduino/avr/platform.local.txt"

# Refusals that change nothing.
run 2 --tools "$root/nowhere"
run 1 --tools "$tools" --hardware "$root/empty"
same_as_pristine || fail "a refused run changed files"
echo PASS
