#!/usr/bin/env bash
# FTP throughput of the 32-bit Windows DLL under Wine, in one run:
#  1. plain FTP, 64 KiB chunks: the library's own FTP client (the default
#     build) beside the build whose FTP goes through WinInet
#     (-DTARVO_WININET_FTP=ON), moving the same file to and from the same
#     loopback vsftpd, alternating who goes first;
#  2. FTP over TLS (ftpes://), 64 KiB chunks: the DLL (Schannel) beside the
#     Linux build (OpenSSL) against a vsftpd that takes a full handshake on
#     every data connection, as Wine's Schannel never resumes a session.
# Both sides use active data connections.  Each run is timed by the program
# itself, from the logon to the end of the transfer (so Wine's start is not
# counted).  Prints the median and best seconds of each and the throughput
# ratios.  A run that fails, or moves a file of the wrong size or content,
# stops the benchmark with a line that says which.
#   bench/ftp_wine.sh [ROUNDS] [MIB]       (vsftpd needs root)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
rounds=${1:-5}
mib=${2:-256}
jobs=${BENCH_BUILD_JOBS:-8}

win_build() {  # win_build DIR CMAKE_ARGUMENTS...
  local into=$1 toolchain=()
  shift
  [ -f "$into/CMakeCache.txt" ] || toolchain=(-G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake")
  cmake -S "$root" -B "$into" "${toolchain[@]}" -DCMAKE_BUILD_TYPE=Release -DTARVO_BUILD_BENCH=ON \
    -DTARVO_BUILD_TESTS=OFF -DTARVO_BUILD_CLI=OFF -DTARVO_INSTALL=OFF "$@" >/dev/null
  cmake --build "$into" -j "$jobs" --target ftp_bench >/dev/null
}
own="$root/build-bench-win32"
wininet="$root/build-bench-win32-wininet"
win_build "$own"
win_build "$wininet" -DTARVO_WININET_FTP=ON
"$root/scripts/build.sh" "$root/build-bench" -DCMAKE_BUILD_TYPE=Release -DTARVO_BUILD_BENCH=ON \
  -DTARVO_BUILD_TESTS=OFF -DTARVO_BUILD_CLI=OFF >/dev/null
linux_bench="$root/build-bench/bench/ftp_bench"
"$root/scripts/servers.sh" >/dev/null

export WINEPREFIX="$own/wine-prefix" WINEDEBUG=-all DISPLAY= WINEARCH=win32
export WINEDLLOVERRIDES="mscoree,mshtml="
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  timeout 120 wineboot -i >/dev/null 2>&1 || true
  timeout 60 wineserver -w || true
fi
wineserver -p 2>/dev/null || true

if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && \
   [ "$(df -Pk /dev/shm | awk 'NR==2 {print $4}')" -gt $((mib * 1024 * 8)) ]; then
  export TMPDIR=/dev/shm
fi
work=$(mktemp -d)
chmod 755 "$work"
servers=()
cleanup() {
  for pid in "${servers[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  wineserver -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

mkdir "$work/certs"
/usr/bin/python3 "$root/tests/servers/tls_certs.py" "$work/certs"
export SSL_CERT_FILE="$work/certs/ca.pem"            # the Linux build's trust
export TARVO_BENCH_TRUST="Z:${SSL_CERT_FILE//\//\\}"  # the DLL's, for each run

start_vsftpd() {  # start_vsftpd NAME [ARGS...]: sets NAME_port and NAME_root
  local name=$1 out="$work/$1.out"
  shift
  /usr/bin/python3 "$root/tests/servers/vsftpd.py" "$@" >"$out" &
  servers+=($!)
  for _ in $(seq 100); do grep -q '^PORT ' "$out" 2>/dev/null && break; sleep 0.1; done
  local port
  port=$(sed -n 's/^PORT //p' "$out")
  [ -n "$port" ] || { echo "FAILED: vsftpd ($name) did not start"; exit 1; }
  eval "${name}_port=$port ${name}_root=$(sed -n 's/^ROOT //p' "$out")"
}
start_vsftpd plain
start_vsftpd tls --tls-cert "$work/certs/good.pem" --tls-key "$work/certs/good.key" --no-reuse

size=$((mib * 1024 * 1024))
head -c "$size" /dev/urandom >"$work/src.bin"
chmod 644 "$work/src.bin"
for r in "$plain_root" "$tls_root"; do
  cp "$work/src.bin" "$r/down.bin"
  chmod 644 "$r/down.bin"
done
win() { echo "Z:${1//\//\\}"; }

declare -A times
run() {  # run KEY FILE CMD...: one timed transfer; FILE must then hold the source
  local key=$1 file=$2 out status
  shift 2
  rm -f "$file"
  set +e
  out=$("$@" 2>"$work/err" | tr -d '\r')
  status=${PIPESTATUS[0]}
  set -e
  if [ "$status" -ne 0 ] || ! [[ $out =~ ^[0-9]+(\.[0-9]+)?$ ]]; then
    echo "FAILED: $key (exit $status): $out $(head -c 300 "$work/err" | tr '\n' ' ')"
    exit 1
  fi
  if [ "$(stat -c %s "$file" 2>/dev/null || echo missing)" != "$size" ] || ! cmp -s "$work/src.bin" "$file"; then
    echo "FAILED: $key moved a file that is not the source"
    exit 1
  fi
  times[$key]="${times[$key]:-} $out"
}

chunk=65536
dll_run() {  # dll_run KEY BUILD put|get SERVER ROOT
  local key=$1 build=$2 dir=$3 server=$4 ftproot=$5
  if [ "$dir" = put ]; then
    run "$key" "$ftproot/up-$key.bin" wine "$build/bin/ftp_bench.exe" put "$server" anonymous \
      bench@ "$(win "$work/src.bin")" "/pub/up-$key.bin" "$chunk"
  else
    run "$key" "$work/down-$key.bin" wine "$build/bin/ftp_bench.exe" get "$server" anonymous \
      bench@ "$(win "$work/down-$key.bin")" /pub/down.bin "$chunk"
    # Wine's WinInet keeps a copy of every FTP download in the prefix.
    rm -rf "$WINEPREFIX"/drive_c/users/*/AppData/Local/Microsoft/Windows/INetCache
  fi
}
linux_run() {  # linux_run KEY put|get SERVER ROOT
  local key=$1 dir=$2 server=$3 ftproot=$4
  if [ "$dir" = put ]; then
    run "$key" "$ftproot/up-$key.bin" "$linux_bench" put "$server" anonymous bench@ \
      "$work/src.bin" "/pub/up-$key.bin" "$chunk"
  else
    run "$key" "$work/down-$key.bin" "$linux_bench" get "$server" anonymous bench@ \
      "$work/down-$key.bin" /pub/down.bin "$chunk"
  fi
}

plain="127.0.0.1:$plain_port"
tls="ftpes://127.0.0.1:$tls_port"
for r in $(seq "$rounds"); do
  for d in put get; do
    # Alternate who goes first, so neither always follows the other's traffic.
    if [ $((r % 2)) -eq 1 ]; then
      dll_run "plain_own_$d" "$own" "$d" "$plain" "$plain_root"
      dll_run "plain_wininet_$d" "$wininet" "$d" "$plain" "$plain_root"
      dll_run "tls_dll_$d" "$own" "$d" "$tls" "$tls_root"
      linux_run "tls_linux_$d" "$d" "$tls" "$tls_root"
    else
      dll_run "plain_wininet_$d" "$wininet" "$d" "$plain" "$plain_root"
      dll_run "plain_own_$d" "$own" "$d" "$plain" "$plain_root"
      linux_run "tls_linux_$d" "$d" "$tls" "$tls_root"
      dll_run "tls_dll_$d" "$own" "$d" "$tls" "$tls_root"
    fi
  done
  echo "round $r done"
done

median() { tr ' ' '\n' | sed '/^$/d' | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
best() { tr ' ' '\n' | sed '/^$/d' | sort -g | head -1; }
declare -A med bst
for k in $(printf '%s\n' "${!times[@]}" | sort); do
  med[$k]=$(echo "${times[$k]}" | median)
  bst[$k]=$(echo "${times[$k]}" | best)
  printf '%-18s median %7.3f s (%7.1f MiB/s)  best %7.3f s   [%s ]\n' "$k" "${med[$k]}" \
    "$(awk -v a="$mib" -v b="${med[$k]}" 'BEGIN{print a/b}')" "${bst[$k]}" "${times[$k]}"
done
ratio() { awk -v a="$1" -v b="$2" 'BEGIN{printf "%.3f", a/b}'; }
for d in put get; do
  what=$([ $d = put ] && echo upload || echo download)
  printf 'plain %-8s 64 KiB chunks, under Wine: own client / WinInet throughput  median %s  best %s\n' \
    "$what" "$(ratio "${med[plain_wininet_$d]}" "${med[plain_own_$d]}")" \
    "$(ratio "${bst[plain_wininet_$d]}" "${bst[plain_own_$d]}")"
  printf 'TLS   %-8s 64 KiB chunks: DLL under Wine (Schannel) / Linux build (OpenSSL) throughput  median %s  best %s\n' \
    "$what" "$(ratio "${med[tls_linux_$d]}" "${med[tls_dll_$d]}")" \
    "$(ratio "${bst[tls_linux_$d]}" "${bst[tls_dll_$d]}")"
done
