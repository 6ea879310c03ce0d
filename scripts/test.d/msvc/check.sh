#!/usr/bin/env bash
# The Windows archive as a Visual Studio user takes it, with clang-cl and
# lld-link standing in for cl and link (Debian has no Visual Studio):
#  1. tarvo.h compiles without a warning at /W4 in cl's default C mode (/TC,
#     no /std) and as C++ (/TP), and in C89 with pedantic errors, which has
#     no _Static_assert, as cl's default C mode has none; its layout checks
#     stop a build when an offset is wrong (a copy with one offset changed);
#  2. a host (host.c, as C and as C++) links with lld-link's default flags,
#     /SAFESEH among them for 32-bit images, against lib/tarvo.lib, and
#     against an import library made from lib/tarvo.def with llvm-dlltool;
#     each imports the DLL's plain names;
#  3. each host runs under Wine beside the archive's tarvo.dll: it lists its
#     folder (with two exports of version 1.1), compresses a file and
#     restores it byte for byte.
# The C runtime is a stand-in: crt0.c as libcmt.lib, an empty oldnames.lib
# (the two libraries every object of cl names) and kernel32.lib from
# kernel32.def, found through LIB as Visual Studio's command prompt sets it.
#   check.sh ARCHIVE_FOLDER WORK_FOLDER     (Wine's environment set by the caller)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$1
work=$2
fail() { echo "msvc: $*"; exit 1; }

clang_cl=""
for c in clang-cl clang-cl-14 /usr/lib/llvm-*/bin/clang-cl; do
  if command -v "$c" >/dev/null 2>&1; then clang_cl=$(command -v "$c"); break; fi
done
[ -n "$clang_cl" ] || fail "no clang-cl (Debian package clang-tools-14)"
for tool in lld-link llvm-lib llvm-dlltool; do
  command -v $tool >/dev/null || fail "no $tool (Debian packages lld, llvm)"
done
objdump=i686-w64-mingw32-objdump
# A 32-bit program of Visual Studio's x86 tools.  Source files go after
# "--": a path such as /work/... would read as the option /w.
cl() { "$clang_cl" --target=i686-pc-windows-msvc /nologo "$@"; }

rm -rf "$work" && mkdir -p "$work/sdk"
cd "$work"

echo "-- tarvo.h in cl's modes ($("$clang_cl" --version | head -1))"
printf '#include <tarvo.h>\nint tarvo_header_read;\n' >header.c
cp header.c header.cpp
cl /c /W4 /WX /TC /I"$top/include" header.c /Foheader-c.obj || fail "tarvo.h does not compile with /TC"
cl /c /W4 /WX /TP /I"$top/include" header.cpp /Foheader-cpp.obj || fail "tarvo.h does not compile with /TP"
cl /c /W4 /WX /TC /clang:-std=c89 /clang:-pedantic-errors /I"$top/include" header.c /Foheader-89.obj ||
  fail "tarvo.h does not compile as C89 (no _Static_assert)"
mkdir -p wrong
sed 's/^TARVO_OFFSET_CHECK(url, 2056);$/TARVO_OFFSET_CHECK(url, 2060);/' "$top/include/tarvo.h" >wrong/tarvo.h
! cmp -s wrong/tarvo.h "$top/include/tarvo.h" || fail "no layout check of url at 2056 in tarvo.h"
for mode in /TC /TP; do
  if cl /c $mode /Iwrong header.c /Fowrong.obj >wrong.log 2>&1; then
    fail "a wrong offset in the layout checks compiles with $mode"
  fi
  grep -q 'tarvo_offset_check_url' wrong.log || { cat wrong.log; fail "$mode fails for another reason"; }
done
echo "compiles with /TC, /TP and as C89, all at /W4 /WX; a wrong offset stops /TC and /TP"

echo "-- the stand-in C runtime"
cl /c /Zl /Focrt0.obj -- "$here/crt0.c"
printf '' >empty.c
cl /c /Zl empty.c /Foempty.obj
llvm-lib /nologo /out:sdk/libcmt.lib crt0.obj
llvm-lib /nologo /out:sdk/oldnames.lib empty.obj
llvm-dlltool -m i386 -k -d "$here/kernel32.def" -l sdk/kernel32.lib
# An import library from the archive's module-definition file, as a user
# makes one.
llvm-dlltool -m i386 -k -d "$top/lib/tarvo.def" -D tarvo.dll -l sdk/from-def.lib

echo "-- hosts linked with lld-link's default flags"
awk 'BEGIN { srand(20261225) } { print } END {
       for (i = 0; i < 3000; i++) printf "%d entry %c%c\n", i, 65 + int(rand() * 26), 97 + i % 26 }' \
  "$top/include/tarvo.h" >input.bin
cat "$top/bin/tarvo.dll" >>input.bin  # binary data with runs and noise
for host in c:TC:tarvo.lib cpp:TP:tarvo.lib def:TC:from-def.lib; do
  IFS=: read -r name mode lib <<<"$host"
  cl /c /W4 /WX /$mode /I"$top/include" /Fohost-$name.obj -- "$here/host.c"
  LIB="$work/sdk;$top/lib" lld-link /nologo /out:host-$name.exe host-$name.obj "$lib" >link-$name.log 2>&1 ||
    { cat link-$name.log; fail "host-$name.exe does not link against $lib"; }
  [ ! -s link-$name.log ] || { cat link-$name.log; fail "lld-link warns for host-$name.exe"; }
  imports=$("$objdump" -p host-$name.exe | awk '/DLL Name: tarvo.dll/ { on = 1; next }
    on && /DLL Name:/ { on = 0 } on && $NF ~ /^i[A-Z]/ { print $NF }' | sort | tr '\n' ' ')
  [ "$imports" = "iCompress iConnect iDecompress iDisconnect iFindFile iFindNextFile iGetCurrentFolder iGetFileName iGetFileTime iGetLengthHigh iIsFolder " ] ||
    fail "host-$name.exe imports from tarvo.dll: $imports"
  mkdir -p run-$name
  cp host-$name.exe input.bin "$top/bin/tarvo.dll" run-$name/
  status=0
  (cd run-$name && wine host-$name.exe) >run-$name.out 2>run-$name.err || status=$?
  [ $status -eq 0 ] || { cat run-$name.out run-$name.err; fail "host-$name.exe failed under Wine (status $status)"; }
  tr -d '\r' <run-$name.out >run-$name.txt
  for line in "entry: input.bin" "line: iGetLengthHigh: Uspesno uzeta velicina fajla." \
    "line: iGetFileTime: FgetTime: Uspesno uzeto vreme fajla." \
    "line: iCompress: Datoteka je uspesno kompresovana." \
    "line: iDecompress: Datoteka je uspesno dekompresovana."; do
    grep -qxF "$line" run-$name.txt || { cat run-$name.txt; fail "host-$name.exe did not print '$line'"; }
  done
  cmp run-$name/input.bin run-$name/restored.bin || fail "host-$name.exe: the file did not come back whole"
  echo "host-$name.exe (/$mode, $lib): imports $(echo $imports | wc -w) plain names," \
    "$(stat -c %s input.bin) bytes -> $(stat -c %s run-$name/input.tvz) -> restored, identical"
done
