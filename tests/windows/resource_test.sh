#!/usr/bin/env bash
# zobrin.exe's resources as the Windows shell reads them: the shell shows a program (and its
# shortcuts, and its entry in the installed programs, both at index 0) with the first icon group
# in the resource directory, which is sorted by name. That must be the loader's "ZOBRIN" group,
# holding its four images once each.
#   resource_test.sh ZOBRIN_EXE
set -euo pipefail
exe=$1
dump=$(x86_64-w64-mingw32-objdump -x "$exe" | sed -n '/Resource Directory section/,/^$/p')
# Top-level entries are two spaces in, names of a type four.
groups=$(awk '/^[0-9a-f]+   Entry: ID: /{type=$4} type=="0x00000e," && /^[0-9a-f]+     Entry: name:/{print $(NF-2)}' <<<"$dump" | tr -d ',')
images=$(awk '/^[0-9a-f]+   Entry: ID: /{type=$4} type=="0x000003," && /^[0-9a-f]+     Entry: ID: /{n++} END{print n+0}' <<<"$dump")
first=$(head -n 1 <<<"$groups")
status=0
if [ "$first" != "ZOBRIN" ]; then
  echo "FAIL: the first icon group is '${first:-none}', not ZOBRIN (groups: $(echo $groups))"
  status=1
fi
if [ "$images" != 4 ]; then
  echo "FAIL: $images icon images, expected the 4 of the ZOBRIN group"
  status=1
fi
[ $status = 0 ] && echo "ok: icon group ZOBRIN first, 4 images"
exit $status
