#!/usr/bin/env bash
# Throughput of iDownloadFile beside curl on the same URL, in the same run:
# a 256 MiB file from a loopback nginx, the two downloads alternating for a
# few rounds.  Each is timed the same way, around the whole command.
#   bench/download.sh [ROUNDS] [SIZE_MIB]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
rounds=${1:-5}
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

coproc NGINX { exec bash "$root/tests/servers/nginx.sh" "$work/www"; }
server_pid=$NGINX_PID
read -r word port <&"${NGINX[0]}"
[ "$word" = PORT ] || { echo "nginx did not start" >&2; exit 1; }
url="http://127.0.0.1:$port/big.bin"

now() { date +%s.%N; }
bytes=$((mib * 1024 * 1024))
tarvo_total=0
curl_total=0
printf '%-6s %12s %12s %8s\n' round "tarvo MB/s" "curl MB/s" ratio
for r in $(seq "$rounds"); do
  rm -f "$work/t.bin" "$work/c.bin"
  t0=$(now); "$driver" "$url" "$work/t.bin" >/dev/null; t1=$(now)
  cmp -s "$work/t.bin" "$work/www/big.bin" || { echo "tarvo's copy differs" >&2; exit 1; }
  rm -f "$work/t.bin"
  c0=$(now); curl -sS -o "$work/c.bin" "$url"; c1=$(now)
  rm -f "$work/c.bin"
  tt=$(echo "$t1 - $t0" | bc -l); ct=$(echo "$c1 - $c0" | bc -l)
  tarvo_total=$(echo "$tarvo_total + $tt" | bc -l); curl_total=$(echo "$curl_total + $ct" | bc -l)
  printf '%-6s %12.1f %12.1f %8.2f\n' "$r" "$(echo "$bytes / $tt / 1000000" | bc -l)" \
    "$(echo "$bytes / $ct / 1000000" | bc -l)" "$(echo "$ct / $tt" | bc -l)"
done
printf '%-6s %12.1f %12.1f %8.2f\n' all "$(echo "$bytes * $rounds / $tarvo_total / 1000000" | bc -l)" \
  "$(echo "$bytes * $rounds / $curl_total / 1000000" | bc -l)" "$(echo "$curl_total / $tarvo_total" | bc -l)"
echo "ratio = tarvo throughput / curl throughput (goal: at least 0.8)"
