#!/usr/bin/env bash
# The 32-bit Windows build, tested under 32-bit Wine:
#  1. cross-builds tarvo.dll, tarvo.exe and the test programs (build-win32/);
#  2. checks the DLL's export table (exactly the 22 plain names: the Windows
#     build never has the test entry points) and that it imports nothing but
#     system DLLs;
#  3. runs every test program under Wine, against loopback servers that a
#     Linux-side launcher starts on the programs' behalf, and replays the
#     fuzz corpora;
#  4. checks that the Windows and the Linux builds write byte-identical
#     containers from the same input and each restores the other's;
#  5. checks the DLL's version resource and makes the Windows archive
#     (build-win32/packages/tarvo-VERSION-win32.zip).
# WIN_JOBS sets how many test programs run at once; WIN_TEST_TIMEOUT the
# seconds each may take.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
dir="$root/build-win32"
bin="$dir/bin"
jobs=${WIN_JOBS:-$(nproc)}
per_test=${WIN_TEST_TIMEOUT:-240}
objdump=i686-w64-mingw32-objdump

echo "-- cross-build"
toolchain=()
[ -f "$dir/CMakeCache.txt" ] || toolchain=(-G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake")
cmake -S "$root" -B "$dir" "${toolchain[@]}" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVO_BUILD_TESTS=ON -DTARVO_BUILD_CLI=ON >/dev/null
cmake --build "$dir" -j "$(nproc)"

echo "-- export table and imports of tarvo.dll"
dll="$bin/tarvo.dll"
"$objdump" -p "$dll" >"$dir/tarvo.dll.objdump"
. "$root/scripts/lib/exports.sh"
awk '/^\[Ordinal\/Name Pointer\] Table/ { on = 1; next }
     on && /^[ \t]*\[/ { print $NF; next }
     on { on = 0 }' "$dir/tarvo.dll.objdump" | check_exports "tarvo.dll"
imports=$(sed -n 's/^[ \t]*DLL Name: //p' "$dir/tarvo.dll.objdump" | tr 'A-Z' 'a-z' | sort -u)
# Only DLLs that every Windows installation has in its system folder.
system='^(kernel32|kernelbase|ntdll|msvcrt|ucrtbase|api-ms-win-[a-z0-9-]+|wininet|ws2_32|advapi32|user32|shell32|bcrypt|secur32|crypt32)\.dll$'
bad=$(echo "$imports" | grep -Ev "$system" || true)
if [ -n "$bad" ]; then
  echo "tarvo.dll imports DLLs that are not part of the system: $bad"
  exit 1
fi
echo "imports: $(echo $imports)"

echo "-- version resource and the Windows archive"
/usr/bin/python3 - "$dll" "$root/include/tarvo.h" <<'PY'
import re, struct, sys
data = open(sys.argv[1], "rb").read()
header = open(sys.argv[2]).read()
want = tuple(int(re.search(r"#define TARVO_VERSION_%s (\d+)" % p, header).group(1))
             for p in ("MAJOR", "MINOR", "PATCH"))
at = data.find(struct.pack("<I", 0xFEEF04BD))  # VS_FIXEDFILEINFO
if at < 0:
    sys.exit("tarvo.dll has no version resource")
ms, ls = struct.unpack_from("<II", data, at + 8)
got = (ms >> 16, ms & 0xFFFF, ls >> 16)
text = "%d.%d.%d" % want
strings = data[at:]  # the string table follows the fixed part
if got != want or "FileVersion".encode("utf-16-le") not in strings or text.encode("utf-16-le") not in strings:
    sys.exit("tarvo.dll's version resource says %d.%d.%d, the header %s" % (got + (text,)))
print("tarvo.dll version resource: " + text)
PY
rm -rf "$dir/packages"
(cd "$dir" && cpack -G ZIP >"$dir/cpack.log" 2>&1) || { cat "$dir/cpack.log"; exit 1; }
/usr/bin/python3 - "$dir"/packages/tarvo-*-win32.zip <<'PY'
import os, sys, zipfile
names = zipfile.ZipFile(sys.argv[1]).namelist()
top = names[0].split("/")[0]
need = ["bin/tarvo.dll", "bin/tarvo.exe", "lib/libtarvo.dll.a", "lib/tarvo.def", "include/tarvo.h",
        "share/doc/tarvo/tarvo.3.html", "share/doc/tarvo/tarvo.1.html", "share/doc/tarvo/LICENSE"]
missing = [n for n in need if top + "/" + n not in names]
if missing:
    sys.exit("%s lacks %s" % (os.path.basename(sys.argv[1]), ", ".join(missing)))
print("%s: %d files, %s among them" % (os.path.basename(sys.argv[1]),
      len([n for n in names if not n.endswith("/")]), ", ".join(os.path.basename(n) for n in need)))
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
for _ in $(seq 600); do  # up to a minute on a loaded machine
  grep -q '^PORT ' "$work/launcher.out" 2>/dev/null && break
  sleep 0.1
done
port=$(sed -n 's/^PORT //p' "$work/launcher.out")
[ -n "$port" ] || { echo "the launcher did not start"; cat "$work/launcher.err"; exit 1; }
export TARVO_TEST_LAUNCHER_PORT=$port
# The servers run as this user; tests that need root for them (vsftpd) ask.
[ "$(id -u)" -eq 0 ] && export TARVO_TEST_LAUNCHER_ROOT=1
# Wine's chmod() sets only the read-only attribute: folders and files that the
# test programs make must be open to the servers' own users from the start.
umask 000

echo "-- test programs under Wine ($jobs at a time)"
# Start the Wine server once, so the programs do not race to start it.
wineserver -p 2>/dev/null || true
run_one() {
  local exe=$1 log="$logs/$(basename "$1" .exe).log"
  local start=$SECONDS
  if (cd "$bin" && timeout -k 10 "$per_test" wine "$exe" --gtest_color=no) >"$log" 2>&1; then
    echo "PASS $(basename "$exe") ($((SECONDS - start)) s, $(grep -c '^\[       OK \]' "$log") tests)"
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
    grep -E -A6 'Failure$|^\[  FAILED  \]' "$logs/$name.log" | head -120 || tail -40 "$logs/$name.log"
  done
  status=1
fi
[ $status -eq 0 ] || { echo "Windows tests failed"; exit 1; }

echo "-- fuzz corpora replayed under Wine"
# ctest runs them through Wine (the toolchain's emulator); nothing else of
# this build is registered with ctest.
ctest --test-dir "$dir" -R '^fuzz_replay\.' --output-on-failure -j "$jobs" --timeout "$per_test" ||
  { echo "a fuzz corpus fails on the Windows build"; exit 1; }

echo "-- containers from both builds"
if grep -q 'Placeholder' "$root/src/compress/commands.cpp"; then
  echo "compression is not built yet: no container check"
else
  linux_cli="$root/build/cli/tarvo"
  [ -x "$linux_cli" ] || BUILD_TARGET=tarvo_cli "$root/scripts/build.sh" "$root/build" >/dev/null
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
    "$linux_cli" pack "$f" "$f.linux.tvz" >/dev/null
    wine "$bin/tarvo.exe" pack "$f" "$f.win.tvz" >/dev/null
    cmp "$f.linux.tvz" "$f.win.tvz" || { echo "$f: the builds write different containers"; exit 1; }
    [ -s "$f" ] || continue  # an empty member restores to nothing, by design
    "$linux_cli" unpack "$f.win.tvz" "$f.from-win" >/dev/null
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
  "$linux_cli" pack big.bin big.linux.tvz >/dev/null
  wine "$bin/tarvo.exe" pack big.bin big.win.tvz >/dev/null
  cmp big.linux.tvz big.win.tvz || { echo "big.bin: the builds write different containers"; exit 1; }
  echo "big.bin: $(stat -c %s big.bin) bytes -> $(stat -c %s big.win.tvz) bytes, identical on both builds"
  rm -f big.bin big.linux.tvz big.win.tvz
fi
echo "-- the same host session on both builds"
# Every outcome line and progress line, failures included, must be the same
# but for what depends on time (Windows writes its text lines with CR LF).
linux_cli="$root/build/cli/tarvo"
[ -x "$linux_cli" ] || BUILD_TARGET=tarvo_cli "$root/scripts/build.sh" "$root/build" >/dev/null
session='open local; mkdir inbox; mkdir inbox; put notes.txt inbox/n.txt; cd inbox; get n.txt back.txt; rm n.txt; rm n.txt; cd missing; pack back.txt b.tvz; unpack b.tvz b.out; unpack back.txt x; close'
mkdir -p "$work/session-linux" "$work/session-win"
/usr/bin/python3 -c 'import sys; sys.stdout.buffer.write(bytes(range(256)) * 12)' >"$work/session-linux/notes.txt"
cp "$work/session-linux/notes.txt" "$work/session-win/notes.txt"
run_session() {
  local status=0
  "$@" -c "$session" || status=$?
  echo "exit $status"
}
# Rates, times and the count of progress lines depend on the machine's load:
# stable-output.py takes them out, and the Windows console's CR too.
stable="/usr/bin/python3 $root/scripts/lib/stable-output.py"
(cd "$work/session-linux" && run_session "$linux_cli") 2>&1 | $stable >"$work/session-linux.out"
(cd "$work/session-win" && run_session wine "$bin/tarvo.exe") 2>&1 | $stable >"$work/session-win.out"
if ! diff -u "$work/session-linux.out" "$work/session-win.out"; then
  echo "the hosts' sessions differ"
  exit 1
fi
cmp "$work/session-linux/inbox/b.out" "$work/session-win/inbox/b.out"
echo "$(wc -l <"$work/session-linux.out") lines, the same on both builds"

echo "-- the same FTP session on both builds"
# Each build against a fresh server of its own.  The server lists with LIST
# only, which both builds read: with MLSD the Linux build reads that (the
# server does not sort it), while WinInet always reads LIST (sorted).
ftp_session() {  # ftp_session NAME HOST_COMMAND...
  local name=$1 status=0
  shift
  mkdir -p "$work/ftp-$name"
  /usr/bin/python3 "$root/tests/servers/ftpd.py" --no-mlsd >"$work/ftp-$name.server" 2>&1 &
  local pid=$!
  for _ in $(seq 600); do
    grep -q '^PORT ' "$work/ftp-$name.server" 2>/dev/null && break
    sleep 0.1
  done
  local port user
  port=$(sed -n 's/^PORT //p' "$work/ftp-$name.server")
  user=$(sed -n 's/^USER //p' "$work/ftp-$name.server")
  cp "$work/session-linux/notes.txt" "$work/ftp-$name/data.bin"
  (cd "$work/ftp-$name" && TARVO_PASSWORD=$(sed -n 's/^PASS //p' "$work/ftp-$name.server") \
    "$@" -c "open ftp://$user@127.0.0.1:$port/; mkdir box; mkdir box; cd box; put data.bin; put data.bin copy.bin; ls; ls *.bin; ls copy.bin; ls nothing*; get copy.bin back.bin; rm data.bin; rm data.bin; pwd; cd /nowhere; get missing.bin x; close" ||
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
/usr/bin/python3 "$root/tests/cli/host_pty_test.py" --wine "$bin/tarvo.exe" \
  HostInTerminal.test_ctrl_c_stops_a_download_and_the_session_goes_on AgainstAHostileServer

echo "-- Windows build passed"
