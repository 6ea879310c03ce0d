#!/usr/bin/env bash
# The 32-bit Windows build whose FTP goes through WinInet
# (-DTARVO_WININET_FTP=ON) in place of the library's own client, tested
# under 32-bit Wine:
#  1. cross-builds it with the test programs (build-win32-wininet/);
#  2. runs the test programs that drive FTP (ftp_*, win_*, large_files,
#     and those of the exports of 1.1: rename_remove, file_time) under Wine against loopback servers started by the Linux-side
#     launcher; in this build ftp_tls_test checks that the TLS schemes fail
#     before anything is sent;
#  3. runs the scripted FTP session of 50-windows.sh on this build and on
#     the Linux build, and compares their lines.
# WIN_JOBS sets how many test programs run at once, WIN_BUILD_JOBS the
# compilers; WIN_TEST_TIMEOUT the seconds each test program may take.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
dir="$root/build-win32-wininet"
bin="$dir/bin"
jobs=${WIN_JOBS:-$(nproc)}
build_jobs=${WIN_BUILD_JOBS:-$(nproc)}
per_test=${WIN_TEST_TIMEOUT:-240}

echo "-- cross-build (FTP through WinInet)"
toolchain=()
[ -f "$dir/CMakeCache.txt" ] || toolchain=(-G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake")
cmake -S "$root" -B "$dir" "${toolchain[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTARVO_WININET_FTP=ON -DTARVO_BUILD_TESTS=ON -DTARVO_BUILD_CLI=ON -DTARVO_TEST_HOOKS=ON \
  >/dev/null
cmake --build "$dir" -j "$build_jobs"

echo "-- Wine prefix"
export WINEPREFIX="$dir/wine-prefix" WINEDEBUG=-all DISPLAY= WINEARCH=win32
export WINEDLLOVERRIDES="mscoree,mshtml="
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  rm -rf "$WINEPREFIX"
  timeout 120 wineboot -i >/dev/null 2>&1 || true
  timeout 60 wineserver -w || true
fi
[ -f "$WINEPREFIX/system.reg" ] || { echo "the Wine prefix could not be made"; exit 1; }

work=$(mktemp -d)
logs="$dir/wine-logs"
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
for _ in $(seq 600); do
  grep -q '^PORT ' "$work/launcher.out" 2>/dev/null && break
  sleep 0.1
done
port=$(sed -n 's/^PORT //p' "$work/launcher.out")
[ -n "$port" ] || { echo "the launcher did not start"; cat "$work/launcher.err"; exit 1; }
export TARVO_TEST_LAUNCHER_PORT=$port
[ "$(id -u)" -eq 0 ] && export TARVO_TEST_LAUNCHER_ROOT=1
umask 000

echo "-- FTP test programs under Wine ($jobs at a time)"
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
ls "$bin"/ftp_*_test.exe "$bin"/win_*_test.exe "$bin"/large_files_test.exe \
  "$bin"/rename_remove_test.exe "$bin"/file_time_test.exe |
  xargs -P "$jobs" -I{} bash -c 'run_one "$@"' _ {} | tee "$work/summary" || status=1
if grep -q '^FAIL' "$work/summary"; then
  for name in $(sed -n 's/^FAIL \([^ ]*\)\.exe.*/\1/p' "$work/summary"); do
    echo "---- $name"
    grep -E -A6 'Failure$|^\[  FAILED  \]' "$logs/$name.log" | head -120 || tail -40 "$logs/$name.log"
  done
  status=1
fi
[ $status -eq 0 ] || { echo "Windows (WinInet FTP) tests failed"; exit 1; }

echo "-- the same FTP session on this build and on Linux"
linux_cli="$root/build/cli/tarvo"
[ -x "$linux_cli" ] || BUILD_TARGET=tarvo_cli "$root/scripts/build.sh" "$root/build" >/dev/null
stable="/usr/bin/python3 $root/scripts/lib/stable-output.py"
/usr/bin/python3 -c 'import sys; sys.stdout.buffer.write(bytes(range(256)) * 12)' >"$work/data.bin"
ftp_session() {  # ftp_session NAME HOST_COMMAND...
  local name=$1 status=0
  shift
  mkdir -p "$work/ftp-$name"
  # LIST only: WinInet reads nothing else, and the Linux build then reads it too.
  /usr/bin/python3 "$root/tests/servers/ftpd.py" --no-mlsd >"$work/ftp-$name.server" 2>&1 &
  local pid=$!
  for _ in $(seq 600); do
    grep -q '^PORT ' "$work/ftp-$name.server" 2>/dev/null && break
    sleep 0.1
  done
  local port user
  port=$(sed -n 's/^PORT //p' "$work/ftp-$name.server")
  user=$(sed -n 's/^USER //p' "$work/ftp-$name.server")
  cp "$work/data.bin" "$work/ftp-$name/data.bin"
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
echo "-- Windows build (WinInet FTP) passed"
