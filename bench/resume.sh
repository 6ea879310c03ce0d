#!/usr/bin/env bash
# A download broken at half and continued: the second half of a file of
# SIZE MiB (1 GiB by default) fetched by the host's get -c, beside curl -C -
# and lftp's get -c, in the same run, alternating, against one pyftpdlib
# server on loopback (tests/servers/ftpd.py).  Before each run the local
# side holds the file's first half as a broken download leaves it: for the
# host the part it keeps beside the target (big.iso.tarvo-part, which then
# takes the target's place), for curl and lftp the target itself; the host
# is also timed on that form (tarvo-in-place).  The host compares the last
# 64 KiB of what it has with the server's before it appends; the peers
# append without looking.  Only the continuation is timed.  Prints the
# median seconds of each client, the ratio of the host's time to each peer's
# (below 1: the host is faster), and fails when the host's continued half
# takes more than 1.0 times curl's.  A run that fails (non-zero exit, a file
# that differs from the server's) stops the benchmark with a line that says
# which; it is never counted as a time.
#   bench/resume.sh [--size MIB] [--rounds N] [--chunk BYTES]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
size=1024
rounds=5
chunk=""  # the host's own chunk size unless given
while [ $# -gt 0 ]; do
  case $1 in
    --size) size=$2; shift ;;
    --rounds) rounds=$2; shift ;;
    --chunk) chunk=$2; shift ;;
    *) echo "usage: $0 [--size MIB] [--rounds N] [--chunk BYTES]" >&2; exit 2 ;;
  esac
  shift
done

for tool in lftp curl; do
  command -v "$tool" >/dev/null || "$root/scripts/setup.sh" bench-ftp
done
build="$root/build-bench"
"$root/scripts/build.sh" "$build" -DCMAKE_BUILD_TYPE=Release -DTARVO_BUILD_BENCH=ON \
  -DTARVO_BUILD_TESTS=OFF -DTARVO_BUILD_CLI=ON >/dev/null
tarvo="$build/cli/tarvo"
py=/usr/bin/python3

work=$(mktemp -d)
server_pid=""
cleanup() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

mkdir "$work/root" "$work/local"
head -c $((size * 1024 * 1024)) /dev/urandom >"$work/root/big.iso"
half=$((size * 1024 * 1024 / 2))
head -c "$half" "$work/root/big.iso" >"$work/half"
sum=$(sha256sum <"$work/root/big.iso")

$py "$root/tests/servers/ftpd.py" --root "$work/root" >"$work/server.out" 2>"$work/server.err" &
server_pid=$!
for _ in $(seq 100); do grep -q '^PORT ' "$work/server.out" 2>/dev/null && break; sleep 0.1; done
grep -q '^PORT ' "$work/server.out" || { echo "FAILED: the server did not start"; exit 1; }
port=$(sed -n 's/^PORT //p' "$work/server.out")
url="ftp://127.0.0.1:$port"

# prepare CLIENT: the local side as a download broken at half leaves it.
prepare() {
  rm -f "$work/local/big.iso" "$work/local/big.iso.tarvo-part"
  case $1 in
    tarvo) cp "$work/half" "$work/local/big.iso.tarvo-part" ;;
    *) cp "$work/half" "$work/local/big.iso" ;;
  esac
  sync
}

# run CLIENT: the continuation, from the local folder.
run() {
  case $1 in
    tarvo | tarvo-in-place)
      TARVO_PASSWORD=s3cret "$tarvo" -c "open ftp://tester@127.0.0.1:$port/; ${chunk:+chunk $chunk; }get -c big.iso" ;;
    curl) curl -sS -C - -o big.iso --user tester:s3cret "$url/big.iso" ;;
    lftp) lftp -c "set cmd:fail-exit yes; set net:max-retries 1; set ftp:ssl-allow no; open -u tester,s3cret $url; get -c big.iso" ;;
  esac
}

clients="tarvo tarvo-in-place curl lftp"
declare -A times
for round in $(seq "$rounds"); do
  for c in $clients; do
    prepare "$c"
    start=$(date +%s.%N)
    if ! (cd "$work/local" && run "$c") >"$work/$c.out" 2>&1; then
      echo "FAILED: $c (round $round):"; cat "$work/$c.out"; exit 1
    fi
    end=$(date +%s.%N)
    if [ "$(sha256sum <"$work/local/big.iso")" != "$sum" ] || [ -e "$work/local/big.iso.tarvo-part" ]; then
      echo "FAILED: $c (round $round) left a file that is not the server's"; exit 1
    fi
    times[$c]="${times[$c]:-} $(echo "$end - $start" | bc -l)"
  done
done

median() { tr ' ' '\n' | sed '/^$/d' | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
declare -A med
echo "the second half of $size MiB continued, median seconds of $rounds rounds (host chunk ${chunk:-64 KiB, its default})"
for c in $clients; do
  med[$c]=$(echo "${times[$c]}" | median)
  printf '  %-15s %7.3f s  %7.1f MiB/s   (%s)\n' "$c" "${med[$c]}" \
    "$(echo "$size / 2 / ${med[$c]}" | bc -l)" "$(echo ${times[$c]})"
done
for t in tarvo tarvo-in-place; do
  for peer in curl lftp; do
    printf '  %-15s / %-5s %5.2f\n' "$t" "$peer" "$(echo "${med[$t]} / ${med[$peer]}" | bc -l)"
  done
done
ratio=$(echo "${med[tarvo]} / ${med[curl]}" | bc -l)
if [ "$(echo "$ratio > 1.0" | bc -l)" = 1 ]; then
  printf 'FAILED: the continued half took %.2f times curl -C -'"'"'s time (at most 1.0)\n' "$ratio"
  exit 1
fi
printf 'the continued half took %.2f times curl -C -'"'"'s time (at most 1.0)\n' "$ratio"
