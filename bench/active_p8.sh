#!/usr/bin/env bash
# Eight sessions at once over active data connections, through the 20 ms
# relay (bench/rtt_relay.py) to a pyftpdlib server that takes PORT
# (bench/rtt_ftpd.py, logging its replies): tells a client's own failures
# apart from the server's.  pyftpdlib 1.5.7 loses track of some of its
# active connections when many sessions make them at once: it answers
# "421 Active data channel timed out" after 30 s, or never ends a transfer
# whose connection it reported made.  Each round prints the client's exit,
# how many of the 300 files of 4 KiB arrived whole, the seconds, and from
# the server's log its 4xx and 5xx replies and the sessions left stalled
# after a connection; a client whose failures are all of these met the
# server's stalls, not a fault of its own.  (bench/many_files.sh runs its -P
# 8 clients against a passive-only server for this reason.)
#   bench/active_p8.sh [--rounds N] [--connect-at-once] [--tarvo PATH] WORK
# WORK: mput (tarvo mput -P 8), mget (tarvo mget -P 8), mirror (tarvo
# mirror -P 8), lftp-put (lftp mirror -R -P 8), lftp-get (lftp mirror -P 8).
# --connect-at-once as in bench/many_files.sh; --tarvo another build's host
# (default: build-bench/cli/tarvo, built as many_files.sh builds it).
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
rounds=3
server_rtt=yes
tarvo=""
while [ $# -gt 1 ]; do
  case $1 in
    --rounds) rounds=$2; shift ;;
    --connect-at-once) server_rtt="" ;;
    --tarvo) tarvo=$2; shift ;;
    *) break ;;
  esac
  shift
done
what=${1:?usage: $0 [--rounds N] [--connect-at-once] [--tarvo PATH] mput|mget|mirror|lftp-put|lftp-get}
if [ -z "$tarvo" ]; then
  "$root/scripts/build.sh" "$root/build-bench" -DCMAKE_BUILD_TYPE=Release -DTARVO_BUILD_BENCH=ON \
    -DTARVO_BUILD_TESTS=OFF -DTARVO_BUILD_CLI=ON >/dev/null
  tarvo="$root/build-bench/cli/tarvo"
fi
py=/usr/bin/python3
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/root/many" "$work/src"
for i in $(seq -w 1 300); do head -c 4096 /dev/urandom >"$work/src/f$i.bin"; done
cp "$work/src"/*.bin "$work/root/many/"
sum=$(cat "$work/src"/*.bin | sha256sum)
sport=$($py -c 'import socket; s = socket.socket(); s.bind(("127.0.0.2", 0)); print(s.getsockname()[1])')
$py "$root/bench/rtt_relay.py" --rtt 20 --server-port "$sport" >"$work/relay.out" 2>"$work/relay.err" &
pids+=($!)
for _ in $(seq 100); do grep -q '^PORT ' "$work/relay.out" 2>/dev/null && break; sleep 0.1; done
$py "$root/bench/rtt_ftpd.py" --root "$work/root" --port "$sport" --log "$work/log" --log-replies \
  --passive "$(sed -n 's/^PASSIVE //p' "$work/relay.out")" \
  --gateway "$(sed -n 's/^GATEWAY //p' "$work/relay.out")" ${server_rtt:+--rtt 20} \
  >"$work/server.out" 2>"$work/server.err" &
pids+=($!)
for _ in $(seq 100); do grep -q '^PORT ' "$work/server.out" 2>/dev/null && break; sleep 0.1; done
port=$(sed -n 's/^PORT //p' "$work/relay.out")
[ -n "$port" ] && grep -q '^PORT ' "$work/server.out" || { echo "the relay or the server did not start"; exit 1; }
lftp_set="set cmd:fail-exit yes; set net:max-retries 1; set net:timeout 30; set ftp:ssl-allow no; set ftp:passive-mode off; open -u tester,s3cret ftp://127.0.0.1:$port"
for r in $(seq "$rounds"); do
  rm -rf "$work/root/up" "$work/out"
  mkdir "$work/root/up" "$work/out"
  : >"$work/log"
  t0=$(date +%s.%N)
  dir=$work/out
  case $what in mput | lftp-put) dir=$work/root/up ;; esac
  case $what in
    mput) (cd "$work/src" && TARVO_PASSWORD=s3cret "$tarvo" -c "open ftp://tester@127.0.0.1:$port/up; mput -P 8 *.bin") ;;
    mget) (cd "$work/out" && TARVO_PASSWORD=s3cret "$tarvo" -c "open ftp://tester@127.0.0.1:$port/many; mget -P 8 *.bin") ;;
    mirror) TARVO_PASSWORD=s3cret "$tarvo" -c "open ftp://tester@127.0.0.1:$port/; mirror -P 8 many $work/out" ;;
    lftp-put) lftp -c "$lftp_set; mirror -R -P 8 $work/src up" ;;
    lftp-get) lftp -c "$lftp_set; mirror -P 8 many $work/out" ;;
    *) echo "unknown work $what"; exit 2 ;;
  esac >"$work/stdout" 2>&1 </dev/null
  status=$?
  t1=$(date +%s.%N)
  whole=$(find "$dir" -name 'f*.bin' -size 4096c | wc -l)
  same=no
  [ "$(cat "$dir"/f*.bin 2>/dev/null | sha256sum)" = "$sum" ] && same=yes
  # A session whose last reply is an active connection made, for a transfer
  # the server then never ended.
  stalled=$(awk '$1 == "REPLY" { last[$2] = $0 }
    END { n = 0; for (k in last) if (last[k] ~ /Active data connection established/) n++; print n }' "$work/log")
  failures=$(grep '^REPLY [0-9]* [45]' "$work/log" | cut -d' ' -f3- | sort | uniq -c |
    sed 's/^ *//' | paste -sd';' -)
  printf 'round %d: exit %d, %d of 300 files whole (all as sent: %s), %.1f s; server: %s; sessions stalled after their connection: %d\n' \
    "$r" "$status" "$whole" "$same" "$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')" \
    "${failures:-no failure replies}" "$stalled"
  [ "$status" -eq 0 ] || grep -E 'Tarvo|error|rror:' "$work/stdout" | sort | uniq -c | head -5
done
