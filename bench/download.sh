#!/usr/bin/env bash
# Throughput of iDownloadFile beside curl on the same URL, in the same run:
# a 256 MiB file from a loopback nginx, the two downloads alternating for a
# few rounds.  Each is timed the same way, around the whole command.
#   bench/download.sh [ROUNDS] [SIZE_MIB]
# ROUNDS defaults to 7, SIZE_MIB to 256.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
rounds=${1:-7}
mib=${2:-256}
build="$root/build-bench"
"$root/scripts/build.sh" "$build" -DTARVO_BUILD_BENCH=ON -DTARVO_BUILD_TESTS=OFF -DTARVO_BUILD_CLI=OFF
driver="$build/bench/download_bench"

work=$(mktemp -d)
server_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
mkdir "$work/www"
head -c $((mib * 1024 * 1024)) /dev/urandom >"$work/www/big.bin"

coproc NGINX { exec bash "$root/tests/servers/nginx_url.sh" "$work/www"; }
server_pid=$NGINX_PID
read -r word port <&"${NGINX[0]}"
[ "$word" = PORT ] || { echo "nginx did not start" >&2; exit 1; }
url="http://127.0.0.1:$port/big.bin"

now() { date +%s.%N; }
# One untimed round of each first, so that both start with warm caches.
"$driver" "$url" "$work/t.bin" >/dev/null
curl -sS -o "$work/c.bin" "$url"
bytes=$((mib * 1024 * 1024))
tarvo_times=()
curl_times=()
printf '%-6s %12s %12s %8s\n' round "tarvo MB/s" "curl MB/s" ratio
for r in $(seq "$rounds"); do
  rm -f "$work/t.bin" "$work/c.bin"
  t0=$(now); "$driver" "$url" "$work/t.bin" >/dev/null; t1=$(now)
  cmp -s "$work/t.bin" "$work/www/big.bin" || { echo "tarvo's copy differs" >&2; exit 1; }
  rm -f "$work/t.bin"
  c0=$(now); curl -sS -o "$work/c.bin" "$url"; c1=$(now)
  rm -f "$work/c.bin"
  tarvo_times+=("$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')")
  curl_times+=("$(awk -v a="$c0" -v b="$c1" 'BEGIN { print b - a }')")
  awk -v r="$r" -v n="$bytes" -v t="${tarvo_times[-1]}" -v c="${curl_times[-1]}" \
    'BEGIN { printf "%-6s %12.1f %12.1f %8.2f\n", r, n / t / 1e6, n / c / 1e6, c / t }'
done
awk -v n="$bytes" -v ts="${tarvo_times[*]}" -v cs="${curl_times[*]}" 'BEGIN {
  k = split(ts, t, " "); split(cs, c, " ")
  for (i = 1; i <= k; i++) { tt += t[i]; ct += c[i] }
  printf "%-6s %12.1f %12.1f %8.2f\n", "all", n * k / tt / 1e6, n * k / ct / 1e6, ct / tt }'
echo "ratio = tarvo throughput / curl throughput (goal: at least 0.8)"
