#!/usr/bin/env bash
# The 32-bit Windows build, tested under 32-bit Wine:
#  1. cross-builds tarvo.dll, tarvo.exe and the test programs (build-win32/,
#     a library with the test suite's entry point, TARVO_TEST_HOOKS), and
#     the library and host as they ship (build-win32-shipped/);
#  2. checks the shipped DLL's export table (exactly the 29 plain names) and
#     that it imports nothing but system DLLs;
#  3. runs every test program under Wine, against loopback servers that a
#     Linux-side launcher starts on the programs' behalf, and replays the
#     fuzz corpora;
#  4. checks that the Windows and the Linux builds write byte-identical
#     containers from the same input and each restores the other's;
#  5. makes the Windows archive from the shipped build
#     (build-win32-shipped/packages/tarvo-VERSION-win32.zip) and checks it: exactly the files README.md lists; its tarvo.dll and
#     tarvo.exe with address space randomisation and no executable data,
#     stripped, their debug files named by .gnu_debuglink, their version
#     resources; and, with clang-cl and lld-link standing in for Visual
#     Studio, the header in cl's C and C++ modes and hosts linked against
#     tarvo.lib, run under Wine (scripts/test.d/msvc/check.sh).
# The FTP goes through the library's own client here; 55-windows-wininet.sh
# tests the build whose FTP goes through WinInet.
# WIN_JOBS sets how many test programs run at once, WIN_BUILD_JOBS the
# compilers; WIN_TEST_TIMEOUT the seconds each test program may take.  Every
# other step has a limit of its own (scripts/lib/limit.sh): a hang fails the
# stage within minutes and names the step.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
. "$root/scripts/lib/limit.sh"
dir="$root/build-win32"
shipped="$root/build-win32-shipped"
bin="$dir/bin"
jobs=${WIN_JOBS:-$(nproc)}
build_jobs=${WIN_BUILD_JOBS:-$(nproc)}
per_test=${WIN_TEST_TIMEOUT:-240}
objdump=i686-w64-mingw32-objdump

echo "-- cross-build"
cross() {  # cross DIR CMAKE_ARGUMENTS...
  local into=$1 toolchain=()
  shift
  [ -f "$into/CMakeCache.txt" ] || toolchain=(-G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake")
  limit 600 "configuring $into" \
    cmake -S "$root" -B "$into" "${toolchain[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  limit 3600 "building $into" cmake --build "$into" -j "$build_jobs"
}
cross "$dir" -DTARVO_BUILD_TESTS=ON -DTARVO_BUILD_CLI=ON -DTARVO_TEST_HOOKS=ON
cross "$shipped" -DTARVO_BUILD_TESTS=OFF -DTARVO_BUILD_CLI=ON -DTARVO_TEST_HOOKS=OFF

echo "-- export table and imports of tarvo.dll"
dll="$shipped/bin/tarvo.dll"
"$objdump" -p "$dll" >"$shipped/tarvo.dll.objdump"
. "$root/scripts/lib/exports.sh"
awk '/^\[Ordinal\/Name Pointer\] Table/ { on = 1; next }
     on && /^[ \t]*\[/ { print $NF; next }
     on { on = 0 }' "$shipped/tarvo.dll.objdump" | check_exports "tarvo.dll"
imports=$(sed -n 's/^[ \t]*DLL Name: //p' "$shipped/tarvo.dll.objdump" | tr 'A-Z' 'a-z' | sort -u)
# Only DLLs that every Windows installation has in its system folder.
system='^(kernel32|kernelbase|ntdll|msvcrt|ucrtbase|api-ms-win-[a-z0-9-]+|wininet|ws2_32|advapi32|user32|shell32|bcrypt|secur32|crypt32)\.dll$'
bad=$(echo "$imports" | grep -Ev "$system" || true)
if [ -n "$bad" ]; then
  echo "tarvo.dll imports DLLs that are not part of the system: $bad"
  exit 1
fi
echo "imports: $(echo $imports)"

echo "-- the Windows archive"
rm -rf "$shipped/packages"
(cd "$shipped" && limit 600 "making the Windows archive" cpack -G ZIP >"$shipped/cpack.log" 2>&1) ||
  { cat "$shipped/cpack.log"; exit 1; }
zip=$(ls "$shipped"/packages/tarvo-*-win32.zip)
unpacked="$shipped/packages/unpacked"
rm -rf "$unpacked" && /usr/bin/python3 -m zipfile -e "$zip" "$unpacked"
top=$(ls -d "$unpacked"/tarvo-*-win32)
# Exactly the files that README.md lists in its block of the archive.
/usr/bin/python3 - "$zip" "$root/README.md" <<'PY'
import fnmatch, os, re, sys, zipfile
names = [n for n in zipfile.ZipFile(sys.argv[1]).namelist() if not n.endswith("/")]
readme = open(sys.argv[2]).read()
block = re.search(r"```\n(tarvo-[0-9.]+-win32)/\n(.*?)```", readme, re.S)
if not block:
    sys.exit("README.md has no block that lists the archive")
top = block.group(1)
listed = [line.split()[0] for line in block.group(2).splitlines() if line.strip()]
files = [n[len(top) + 1:] if n.startswith(top + "/") else "?" + n for n in names]
unlisted = [f for f in files if not any(fnmatch.fnmatchcase(f, p) for p in listed)]
absent = [p for p in listed if not any(fnmatch.fnmatchcase(f, p) for f in files)]
for f in unlisted:
    print("in %s, not in README.md: %s" % (os.path.basename(sys.argv[1]), f))
for p in absent:
    print("in README.md, not in %s: %s" % (os.path.basename(sys.argv[1]), p))
if unlisted or absent:
    sys.exit(1)
print("%s: %d files, as README.md lists them" % (os.path.basename(sys.argv[1]), len(files)))
PY
# The shipped DLL exports what the built one does.
"$objdump" -p "$top/bin/tarvo.dll" | awk '/^\[Ordinal\/Name Pointer\] Table/ { on = 1; next }
     on && /^[ \t]*\[/ { print $NF; next }
     on { on = 0 }' | check_exports "the archive's tarvo.dll"

echo "-- the archive's binaries: hardening, stripped, debug links, version resources"
for f in tarvo.dll tarvo.exe; do
  bin_file="$top/bin/$f"
  "$objdump" -p "$bin_file" >"$shipped/$f.shipped.objdump"
  "$objdump" -h "$bin_file" >"$shipped/$f.shipped.sections"
  # ASLR needs the relocations that --dynamicbase keeps; 32-bit images have
  # no high-entropy flag.
  for flag in DYNAMIC_BASE NX_COMPAT; do
    awk '/^DllCharacteristics/ { on = 1; next } on && /^[A-Za-z]/ { on = 0 } on { print $1 }' \
      "$shipped/$f.shipped.objdump" | grep -qx "$flag" || { echo "$f: no $flag in its DllCharacteristics"; exit 1; }
  done
  grep -q ' \.reloc ' "$shipped/$f.shipped.sections" || { echo "$f: no .reloc section (no randomised base)"; exit 1; }
  ! grep -q ' \.debug_' "$shipped/$f.shipped.sections" || { echo "$f: debug sections left in the archive's copy"; exit 1; }
  grep -q ' \.debug_info ' <("$objdump" -h "$bin_file.debug") || { echo "$f.debug holds no debug information"; exit 1; }
  ! grep -qaF "$root" "$bin_file" || { echo "$f names the build's folder $root"; exit 1; }
  echo "$f: DYNAMIC_BASE, NX_COMPAT, a .reloc section; no debug sections and no path of the build"
done
for f in tarvo.lib libtarvo.dll.a; do
  ! grep -qaF "$root" "$top/lib/$f" || { echo "$f names the build's folder $root"; exit 1; }
done
/usr/bin/python3 - "$top/bin" "$shipped/bin" "$root/include/tarvo.h" <<'PY'
import re, struct, sys, zlib
shipped, built, header = sys.argv[1], sys.argv[2], open(sys.argv[3]).read()
want = tuple(int(re.search(r"#define TARVO_VERSION_%s (\d+)" % p, header).group(1))
             for p in ("MAJOR", "MINOR", "PATCH"))
text = "%d.%d.%d" % want

def sections(data):
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    count = struct.unpack_from("<H", data, pe + 6)[0]
    optional = struct.unpack_from("<H", data, pe + 20)[0]
    table = pe + 24 + optional
    out = {}
    for i in range(count):
        raw = data[table + 40 * i: table + 40 * (i + 1)]
        name = raw[:8].rstrip(b"\0").decode()
        if name.startswith("/"):  # a long name, in the string table
            symbols, nsymbols = struct.unpack_from("<II", data, pe + 12)
            strings = symbols + 18 * nsymbols
            offset = strings + int(name[1:])
            name = data[offset:data.index(b"\0", offset)].decode()
        size, at = struct.unpack_from("<II", raw, 16)
        out[name] = data[at:at + size]
    return out

for name in ("tarvo.dll", "tarvo.exe"):
    data = open("%s/%s" % (shipped, name), "rb").read()
    at = data.find(struct.pack("<I", 0xFEEF04BD))  # VS_FIXEDFILEINFO
    if at < 0:
        sys.exit("%s has no version resource" % name)
    ms, ls = struct.unpack_from("<II", data, at + 8)
    got = (ms >> 16, ms & 0xFFFF, ls >> 16)
    strings = data[at:]  # the string table follows the fixed part
    for key, value in (("FileVersion", text), ("OriginalFilename", name)):
        entry = key.encode("utf-16-le") + b"\0\0"
        if entry not in strings or value.encode("utf-16-le") not in strings:
            sys.exit("%s: its version resource has no %s %s" % (name, key, value))
    if got != want:
        sys.exit("%s's version resource says %d.%d.%d, the header %s" % (name, got + (text,)))
    # .gnu_debuglink: the debug file's name, padding to 4 bytes, its CRC-32.
    link = sections(data).get(".gnu_debuglink")
    if link is None:
        sys.exit("%s has no .gnu_debuglink" % name)
    target = link[:link.index(b"\0")].decode()
    crc = struct.unpack_from("<I", link, (len(target) + 4) & ~3)[0]
    debug = open("%s/%s" % (shipped, target), "rb").read()
    if target != name + ".debug" or crc != zlib.crc32(debug):
        sys.exit("%s: its debug link names %s (CRC %08x), not %s.debug (CRC %08x)"
                 % (name, target, crc, name, zlib.crc32(debug)))
    whole = len(open("%s/%s" % (built, name), "rb").read())
    print("%s: version resource %s; %d bytes, %d in the build folder; %s holds %d bytes"
          % (name, text, len(data), whole, target, len(debug)))
PY

echo "-- Wine prefix"
export WINEPREFIX="$dir/wine-prefix" WINEDEBUG=-all DISPLAY= WINEARCH=win32
# No Mono or Gecko: console programs need neither, and there is no network.
export WINEDLLOVERRIDES="mscoree,mshtml="
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  rm -rf "$WINEPREFIX"
  timeout 120 wineboot -i >/dev/null 2>&1 || true
  timeout 60 wineserver -w || true
fi
[ -f "$WINEPREFIX/system.reg" ] || { echo "the Wine prefix could not be made"; exit 1; }

work=$(mktemp -d)
logs="$dir/wine-logs"  # one log per test program, kept for reading afterwards
rm -rf "$logs" && mkdir -p "$logs"
launcher_pid=""
cleanup() {
  [ -n "$launcher_pid" ] && kill "$launcher_pid" 2>/dev/null && wait "$launcher_pid" 2>/dev/null
  wineserver -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

echo "-- loopback server launcher"
/usr/bin/python3 "$root/tests/servers/launcher.py" >"$work/launcher.out" 2>"$work/launcher.err" &
launcher_pid=$!
# Up to a minute on a loaded machine.
wait_for_port 60 "$work/launcher.out" "the loopback server launcher" ||
  { cat "$work/launcher.err"; exit 1; }
port=$(sed -n 's/^PORT //p' "$work/launcher.out")
export TARVO_TEST_LAUNCHER_PORT=$port
# The servers run as this user; tests that need root for them (vsftpd) ask.
[ "$(id -u)" -eq 0 ] && export TARVO_TEST_LAUNCHER_ROOT=1
# Wine's chmod() sets only the read-only attribute: folders and files that the
# test programs make must be open to the servers' own users from the start.
umask 000

echo "-- test programs under Wine ($jobs at a time)"
# Start the Wine server once, so the programs do not race to start it.
limit 60 "starting the Wine server" wineserver -p 2>/dev/null || true
run_one() {
  local exe=$1 log="$logs/$(basename "$1" .exe).log"
  local start=$SECONDS status=0
  (cd "$bin" && timeout -k 10 "$per_test" wine "$exe" --gtest_color=no) >"$log" 2>&1 || status=$?
  if [ $status -eq 0 ]; then
    echo "PASS $(basename "$exe") ($((SECONDS - start)) s, $(grep -c '^\[       OK \]' "$log") tests)"
  elif [ $status -eq 124 ] || [ $status -eq 137 ]; then
    echo "FAIL $(basename "$exe") (TIMED OUT after $per_test s, in $(grep '^\[ RUN' "$log" | tail -1))"
    return 1
  else
    echo "FAIL $(basename "$exe") ($((SECONDS - start)) s)"
    return 1
  fi
}
export -f run_one
export logs bin per_test
status=0
ls "$bin"/*_test.exe | xargs -P "$jobs" -I{} bash -c 'run_one "$@"' _ {} | tee "$work/summary" || status=1
if grep -q '^FAIL' "$work/summary"; then
  for name in $(sed -n 's/^FAIL \([^ ]*\)\.exe.*/\1/p' "$work/summary"); do
    echo "---- $name"
    # Wine's programs end their lines with CR LF.
    tr -d '\r' <"$logs/$name.log" | grep -E -A6 'Failure$|^\[  FAILED  \]' | head -120 ||
      tail -40 "$logs/$name.log"
  done
  status=1
fi
[ $status -eq 0 ] || { echo "Windows tests failed"; exit 1; }

echo "-- fuzz corpora replayed under Wine"
# ctest runs them through Wine (the toolchain's emulator); nothing else of
# this build is registered with ctest.
ctest --test-dir "$dir" -R '^fuzz_replay\.' --output-on-failure -j "$jobs" --timeout "$per_test" ||
  { echo "a fuzz corpus fails on the Windows build"; exit 1; }

# After the test programs: the Wine server that they started, with the umask
# above, makes the files of every Wine program (one started before would
# keep its own umask for all of them).
echo "-- the archive with Visual Studio's tools: clang-cl and lld-link"
limit 900 "the archive with clang-cl and lld-link (scripts/test.d/msvc/check.sh)" \
  bash "$root/scripts/test.d/msvc/check.sh" "$top" "$work/msvc"
# The archive's stripped host runs as the built one does.
mkdir -p "$work/shipped-host"
cp "$root/README.md" "$work/shipped-host/notes.txt"
(cd "$work/shipped-host" &&
  limit 120 "the archive's tarvo.exe: pack" \
    wine "$top/bin/tarvo.exe" pack notes.txt notes.tvz >/dev/null 2>&1 &&
  limit 120 "the archive's tarvo.exe: unpack" \
    wine "$top/bin/tarvo.exe" unpack notes.tvz back.txt >/dev/null 2>&1) ||
  { echo "the archive's tarvo.exe does not pack and unpack"; exit 1; }
cmp "$work/shipped-host/notes.txt" "$work/shipped-host/back.txt"
echo "the archive's tarvo.exe packs and unpacks $(stat -c %s "$work/shipped-host/notes.txt") bytes"

echo "-- containers from both builds"
if grep -q 'Placeholder' "$root/src/compress/commands.cpp"; then
  echo "compression is not built yet: no container check"
else
  linux_cli="$root/build/cli/tarvo"
  [ -x "$linux_cli" ] || BUILD_TARGET=tarvo_cli limit 3600 "building the Linux host" \
    "$root/scripts/build.sh" "$root/build" >/dev/null
  cd "$work"
  # A fixed input with text, runs and noise: every path of the coder is taken.
  /usr/bin/python3 - <<'PY'
import random
r = random.Random(20261222)
parts = []
for i in range(400):
    parts.append(("line %d of the fixed input, with some repeated words words words\n" % i).encode())
    parts.append(bytes(r.randrange(256) for _ in range(r.randrange(64))))
    parts.append(b"z" * r.randrange(300))
open("input.bin", "wb").write(b"".join(parts))
open("empty.bin", "wb").close()
open("abc.bin", "wb").write(b"abc")
PY
  for f in input.bin empty.bin abc.bin; do
    limit 120 "containers: the Linux pack of $f" "$linux_cli" pack "$f" "$f.linux.tvz" >/dev/null
    limit 120 "containers: the Windows pack of $f" wine "$bin/tarvo.exe" pack "$f" "$f.win.tvz" >/dev/null
    cmp "$f.linux.tvz" "$f.win.tvz" || { echo "$f: the builds write different containers"; exit 1; }
    [ -s "$f" ] || continue  # an empty member restores to nothing, by design
    limit 120 "containers: the Linux unpack of $f" "$linux_cli" unpack "$f.win.tvz" "$f.from-win" >/dev/null
    limit 120 "containers: the Windows unpack of $f" \
      wine "$bin/tarvo.exe" unpack "$f.linux.tvz" "$f.from-linux" >/dev/null
    cmp "$f" "$f.from-win" && cmp "$f" "$f.from-linux" || { echo "$f: a container does not restore on the other build"; exit 1; }
    echo "$f: $(stat -c %s "$f") bytes -> $(stat -c %s "$f.win.tvz") bytes, identical on both builds"
  done
  # A 3 GiB source (sparse: zeros with the fixed input at both ends and
  # across the 2 GiB mark) past every 32-bit signed offset of the DLL; the
  # test programs above restore such a file under Wine and check it.
  truncate -s $((3 * 1024 * 1024 * 1024 + 12345)) big.bin
  for at in 0 $((2 * 1024 * 1024 * 1024 - 1000)) $((3 * 1024 * 1024 * 1024 - 50000)); do
    dd if=input.bin of=big.bin bs=1M seek="$at" oflag=seek_bytes conv=notrunc status=none
  done
  limit 900 "containers: the Linux pack of the 3 GiB big.bin" "$linux_cli" pack big.bin big.linux.tvz >/dev/null
  limit 900 "containers: the Windows pack of the 3 GiB big.bin" \
    wine "$bin/tarvo.exe" pack big.bin big.win.tvz >/dev/null
  cmp big.linux.tvz big.win.tvz || { echo "big.bin: the builds write different containers"; exit 1; }
  echo "big.bin: $(stat -c %s big.bin) bytes -> $(stat -c %s big.win.tvz) bytes, identical on both builds"
  rm -f big.bin big.linux.tvz big.win.tvz
fi
echo "-- the same host session on both builds"
# Every outcome line and progress line, failures included, must be the same
# but for what depends on time (Windows writes its text lines with CR LF).
linux_cli="$root/build/cli/tarvo"
[ -x "$linux_cli" ] || BUILD_TARGET=tarvo_cli limit 3600 "building the Linux host" \
  "$root/scripts/build.sh" "$root/build" >/dev/null
session='open local; mkdir inbox; mkdir inbox; put notes.txt inbox/n.txt; cd inbox; get n.txt back.txt; rm n.txt; rm n.txt; cd missing; pack back.txt b.tvz; unpack b.tvz b.out; unpack back.txt x; close'
mkdir -p "$work/session-linux" "$work/session-win"
/usr/bin/python3 -c 'import sys; sys.stdout.buffer.write(bytes(range(256)) * 12)' >"$work/session-linux/notes.txt"
cp "$work/session-linux/notes.txt" "$work/session-win/notes.txt"
run_session() {  # run_session STEP HOST_COMMAND...
  local step=$1 status=0
  shift
  limit 120 "$step" "$@" -c "$session" || status=$?
  echo "exit $status"
}
# Rates, times and the count of progress lines depend on the machine's load:
# stable-output.py takes them out, and the Windows console's CR too.
stable="/usr/bin/python3 $root/scripts/lib/stable-output.py"
(cd "$work/session-linux" && run_session "the host session on Linux" "$linux_cli") 2>&1 |
  $stable >"$work/session-linux.out"
(cd "$work/session-win" && run_session "the host session under Wine" wine "$bin/tarvo.exe") 2>&1 |
  $stable >"$work/session-win.out"
if ! diff -u "$work/session-linux.out" "$work/session-win.out"; then
  echo "the hosts' sessions differ"
  exit 1
fi
cmp "$work/session-linux/inbox/b.out" "$work/session-win/inbox/b.out"
echo "$(wc -l <"$work/session-linux.out") lines, the same on both builds"

echo "-- the same FTP session on both builds"
# Each build against a fresh server of its own.  The server lists with LIST
# only, which every build reads: a build whose FTP goes through WinInet
# (55-windows-wininet.sh runs this session on it too) reads LIST (sorted)
# even where the server has MLSD, which the others read (unsorted).
ftp_session() {  # ftp_session NAME HOST_COMMAND...
  local name=$1 status=0
  shift
  mkdir -p "$work/ftp-$name"
  /usr/bin/python3 "$root/tests/servers/ftpd.py" --no-mlsd >"$work/ftp-$name.server" 2>&1 &
  local pid=$!
  wait_for_port 60 "$work/ftp-$name.server" "the FTP server of the $name session" ||
    { cat "$work/ftp-$name.server"; exit 1; }
  local port user
  port=$(sed -n 's/^PORT //p' "$work/ftp-$name.server")
  user=$(sed -n 's/^USER //p' "$work/ftp-$name.server")
  cp "$work/session-linux/notes.txt" "$work/ftp-$name/data.bin"
  (cd "$work/ftp-$name" && TARVO_PASSWORD=$(sed -n 's/^PASS //p' "$work/ftp-$name.server") \
    limit 120 "the FTP session ($name)" "$@" -c "open ftp://$user@127.0.0.1:$port/; mkdir box; mkdir box; cd box; put data.bin; put data.bin copy.bin; ls; ls *.bin; ls copy.bin; ls nothing*; get copy.bin back.bin; mv copy.bin moved.bin; mv data.bin moved.bin; mkdir sub; mv moved.bin sub/moved.bin; rmdir sub; get -c sub/moved.bin back.bin; put -c data.bin sub/moved.bin; rm data.bin; rm data.bin; pwd; cd /nowhere; get missing.bin x; cd /; rm -r box; rmdir box; close" ||
    status=$?; echo "exit $status") 2>&1 | $stable >"$work/ftp-$name.out"
  kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null || true
}
ftp_session linux "$linux_cli"
ftp_session win wine "$bin/tarvo.exe"
if ! diff -u "$work/ftp-linux.out" "$work/ftp-win.out"; then
  echo "the hosts' FTP sessions differ"
  exit 1
fi
cmp "$work/ftp-linux/back.bin" "$work/ftp-win/back.bin"
echo "$(wc -l <"$work/ftp-linux.out") lines, the same on both builds"

echo "-- the Windows host in a terminal"
# Ctrl-C through the console's handler in the middle of a download, the
# fresh connection after it, and the old local file kept by the temporary
# name: the host driven in a pseudo-terminal, as a person at a console.
# Then the host against the hostile server: names that would lead out of
# the target (backslashes, drives), names and folders that would act on
# the terminal, Ctrl-C in each wait and in one-shot runs, trees that fail,
# loop or go too deep.
limit 900 "the Windows host in a terminal (tests/cli/host_pty_test.py)" \
  /usr/bin/python3 "$root/tests/cli/host_pty_test.py" --wine "$bin/tarvo.exe" \
  HostInTerminal.test_ctrl_c_stops_a_download_and_the_session_goes_on \
  HostInTerminal.test_parallel_mget_shows_each_transfer_and_ctrl_c_stops_them_all AgainstAHostileServer

echo "-- Windows build passed"
