#!/usr/bin/env bash
# FTP transfer throughput: Tarvo's iPutFile/iGetFile beside curl, moving the
# same 256 MiB file to and from the same loopback vsftpd in the same run,
# alternating, both with active data connections (Tarvo's mode).  Prints the
# median seconds of each and Tarvo's throughput as a ratio of curl's (goal:
# 0.95 or more each way) for 64 KiB chunks, plus Tarvo with 4 KiB chunks.
#   bench/ftp.sh [ROUNDS] [MIB]       (vsftpd needs root)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
rounds=${1:-5}
mib=${2:-256}
build="$root/build-bench"
"$root/scripts/build.sh" "$build" -DCMAKE_BUILD_TYPE=Release -DTARVO_BUILD_BENCH=ON \
  -DTARVO_BUILD_TESTS=OFF -DTARVO_BUILD_CLI=OFF
bench="$build/bench/ftp_bench"

# Files in memory where there is room, so disk writeback of one run does not
# land on the next.
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && \
   [ "$(df -Pk /dev/shm | awk 'NR==2 {print $4}')" -gt $((mib * 1024 * 6)) ]; then
  export TMPDIR=/dev/shm
fi
work=$(mktemp -d)
server_out="$work/server.out"
/usr/bin/python3 "$root/tests/servers/vsftpd.py" >"$server_out" &
server=$!
trap 'kill $server 2>/dev/null; wait $server 2>/dev/null; rm -rf "$work"' EXIT
for _ in $(seq 100); do grep -q '^PORT ' "$server_out" 2>/dev/null && break; sleep 0.1; done
port=$(sed -n 's/^PORT //p' "$server_out")
ftproot=$(sed -n 's/^ROOT //p' "$server_out")
[ -n "$port" ] || { echo "vsftpd did not start"; exit 1; }
addr="127.0.0.1:$port"
url="ftp://127.0.0.1:$port/pub"

head -c $((mib * 1024 * 1024)) /dev/urandom >"$work/src.bin"
chmod 644 "$work/src.bin"
cp "$work/src.bin" "$ftproot/down.bin"
chmod 644 "$ftproot/down.bin"

curl_put() { curl -s -P 127.0.0.1 -o /dev/null -w '%{time_total}\n' -T "$work/src.bin" "$url/curl-up.bin"; }
curl_get() { curl -s -P 127.0.0.1 -w '%{time_total}\n' -o "$work/curl-down.bin" "$url/down.bin"; }
tarvo_put() { "$bench" put "$addr" anonymous bench@ "$work/src.bin" /pub/tarvo-up.bin "$1"; }
tarvo_get() { "$bench" get "$addr" anonymous bench@ "$work/tarvo-down.bin" /pub/down.bin "$1"; }

declare -A times
add() { times[$1]="${times[$1]:-} $2"; }
for r in $(seq "$rounds"); do
  # Alternate who goes first, so neither always follows the other's traffic.
  if [ $((r % 2)) -eq 1 ]; then
    add curl_put "$(curl_put)"; add tarvo_put64 "$(tarvo_put 65536)"
    add curl_get "$(curl_get)"; add tarvo_get64 "$(tarvo_get 65536)"
  else
    add tarvo_put64 "$(tarvo_put 65536)"; add curl_put "$(curl_put)"
    add tarvo_get64 "$(tarvo_get 65536)"; add curl_get "$(curl_get)"
  fi
  add tarvo_put4 "$(tarvo_put 4096)"
  add tarvo_get4 "$(tarvo_get 4096)"
  cmp -s "$work/src.bin" "$work/tarvo-down.bin" || { echo "download differs"; exit 1; }
  cmp -s "$work/src.bin" "$ftproot/tarvo-up.bin" || { echo "upload differs"; exit 1; }
  echo "round $r done"
done

median() { tr ' ' '\n' | sed '/^$/d' | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
best() { tr ' ' '\n' | sed '/^$/d' | sort -g | head -1; }
for k in curl_put tarvo_put64 tarvo_put4 curl_get tarvo_get64 tarvo_get4; do
  m=$(echo "${times[$k]}" | median)
  b=$(echo "${times[$k]}" | best)
  eval "med_$k=$m; best_$k=$b"
  printf '%-12s median %7.3f s (%7.1f MiB/s)  best %7.3f s   [%s ]\n' "$k" "$m" \
    "$(awk -v a="$mib" -v b="$m" 'BEGIN{print a/b}')" "$b" "${times[$k]}"
done
# Throughput ratio tarvo/curl = curl's time / tarvo's time; the machine's
# other load hits single runs, so the best runs are given beside the medians.
ratio() { awk -v a="$1" -v b="$2" 'BEGIN{printf "%.3f", a/b}'; }
for d in put get; do
  for c in 64 4; do
    eval "mc=\$med_curl_$d bc=\$best_curl_$d mt=\$med_tarvo_$d$c bt=\$best_tarvo_$d$c"
    printf '%-8s %2s KiB chunks: tarvo/curl throughput  median %s  best %s\n' \
      "$([ $d = put ] && echo upload || echo download)" "$c" "$(ratio "$mc" "$mt")" "$(ratio "$bc" "$bt")"
  done
done
