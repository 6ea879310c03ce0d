#!/usr/bin/env bash
# Many small files over a simulated round trip: Tarvo beside lftp and curl,
# in the same run, alternating, against one pyftpdlib server behind a relay
# that delays every byte by RTT/2 each way and every new connection by a
# round trip (bench/rtt_relay.py; the kernel has no netem).  Three kinds of
# work, plain FTP and FTP over TLS (ftpes, PROT P):
#   many  fetch every file of a folder of FILES files of 4 KiB
#   big   fetch one file of BIG MiB
#   list  connect, log on, list the folder of many files
#   up    send the FILES files into an empty folder
# The clients: the host (tarvo -c "open ...; mget *.bin", and its mget -P 8,
# mirror and mirror -P 8; for up mput, mput -P 8 and mirror -R -P 8), a
# small program over the library's exports that lists once and then gets
# each file (tarvo-lib), lftp (mget, mirror, mirror -P 8; mput, mirror -R,
# mirror -R -P 8) and curl (one process, many URLs).  Prints the median seconds of each, the ratio of Tarvo's time to
# each peer's (below 1: Tarvo is faster), and, from the server's log, the
# commands and data connections per file of each client.  A run that fails
# (non-zero exit, files missing or different) stops the benchmark with a
# line that says which; it is never counted as a time.
#   bench/many_files.sh [--quick] [--rtt "0 20 100"] [--rounds N] [--slow-rounds N]
#                       [--files N] [--big MIB] [--base BUILD] [--only "CLIENT..."]
#                       [--work "many up big list"] [--connect-at-once]
# --only runs just the clients named, --work just the kinds of work named.
# --connect-at-once: the server's active data connections complete at once,
# as through a relay or firewall that completes them before it passes them
# on; the server then sends at once, and a small file's data connection
# reaches the client about when its 226 does (by default the server learns
# of its connection a round trip later, as on a network).
# --base adds the host and the exports program of another build (one with
# -DTARVO_BUILD_CLI=ON -DTARVO_BUILD_BENCH=ON, say of an older commit) as
# the peers tarvo-base and tarvo-lib-base.
# Default: 300 files, 64 MiB, round trips of 0, 20 and 100 ms, 3 rounds
# (1 round at 100 ms and more).  --quick: 0 and 20 ms, 1 round, 60 files,
# 16 MiB.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
rtts="0 20 100"
rounds=3
slow_rounds=1
files=300
big=64
base=""
only=""
works="list big many up"
server_rtt=yes
while [ $# -gt 0 ]; do
  case $1 in
    --quick) rtts="0 20"; rounds=1; slow_rounds=1; files=60; big=16 ;;
    --rtt) rtts=$2; shift ;;
    --rounds) rounds=$2; shift ;;
    --slow-rounds) slow_rounds=$2; shift ;;
    --files) files=$2; shift ;;
    --big) big=$2; shift ;;
    --base) base=$(cd "$2" && pwd); shift ;;
    --only) only=$2; shift ;;
    --work) works=$2; shift ;;
    --connect-at-once) server_rtt="" ;;
    *) echo "usage: $0 [--quick] [--rtt \"MS...\"] [--rounds N] [--slow-rounds N] [--files N] [--big MIB] [--base BUILD] [--only \"CLIENT...\"] [--work \"WORK...\"] [--connect-at-once]" >&2
       exit 2 ;;
  esac
  shift
done

for tool in lftp curl; do
  command -v "$tool" >/dev/null || "$root/scripts/setup.sh" bench-ftp
done
build="$root/build-bench"
"$root/scripts/build.sh" "$build" -DCMAKE_BUILD_TYPE=Release -DTARVO_BUILD_BENCH=ON \
  -DTARVO_BUILD_TESTS=OFF -DTARVO_BUILD_CLI=ON
tarvo="$build/cli/tarvo"
lib="$build/bench/many_files_bench"
one="$build/bench/ftp_bench"
py=/usr/bin/python3

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

mkdir "$work/certs" "$work/src"
$py "$root/tests/servers/tls_certs.py" "$work/certs"
export SSL_CERT_FILE="$work/certs/ca.pem"
ca=$SSL_CERT_FILE
width=${#files}
mkdir "$work/src/many"
for i in $(seq -w 1 "$files"); do
  head -c 4096 /dev/urandom >"$work/src/many/f$(printf "%0${width}d" $((10#$i))).bin"
done
head -c $((big * 1024 * 1024)) /dev/urandom >"$work/src/big.bin"
many_sum=$(cat "$work/src/many"/*.bin | sha256sum)
last=$(printf "f%0${width}d.bin" "$files")

# serve NAME RTT [TLS-ARGS...]: a relay and a server; sets NAME_port, NAME_log.
serve() {
  local name=$1 rtt=$2 dir="$work/$1"
  shift 2
  mkdir -p "$dir"
  cp -r "$work/src" "$dir/root"
  local sport
  sport=$($py -c 'import socket; s = socket.socket(); s.bind(("127.0.0.2", 0)); print(s.getsockname()[1])')
  $py "$root/bench/rtt_relay.py" --rtt "$rtt" --server-port "$sport" >"$dir/relay.out" 2>"$dir/relay.err" &
  pids+=($!)
  for _ in $(seq 100); do grep -q '^PORT ' "$dir/relay.out" 2>/dev/null && break; sleep 0.1; done
  grep -q '^PORT ' "$dir/relay.out" || { echo "FAILED: the relay ($name) did not start"; exit 1; }
  $py "$root/bench/rtt_ftpd.py" --root "$dir/root" --port "$sport" --log "$dir/log" \
    --passive "$(sed -n 's/^PASSIVE //p' "$dir/relay.out")" \
    --gateway "$(sed -n 's/^GATEWAY //p' "$dir/relay.out")" ${server_rtt:+--rtt "$rtt"} "$@" >"$dir/server.out" 2>"$dir/server.err" &
  pids+=($!)
  for _ in $(seq 100); do grep -q '^PORT ' "$dir/server.out" 2>/dev/null && break; sleep 0.1; done
  grep -q '^PORT ' "$dir/server.out" || { echo "FAILED: the server ($name) did not start"; exit 1; }
  eval "${name}_port=$(sed -n 's/^PORT //p' "$dir/relay.out") ${name}_log=$dir/log"
}

lftp_plain="set cmd:fail-exit yes; set net:max-retries 1; set net:timeout 30; set xfer:clobber on; set ftp:ssl-allow no"
lftp_tls="set cmd:fail-exit yes; set net:max-retries 1; set net:timeout 30; set xfer:clobber on; set ftp:ssl-force yes; set ftp:ssl-protect-data yes; set ftp:ssl-protect-list yes; set ssl:ca-file $ca; set ssl:verify-certificate yes"

# client_cmd WORK CLIENT MODE PORT OUT: the command line of one run.
client_cmd() {
  local w=$1 c=$2 mode=$3 port=$4 out=$5 scheme=ftp lset=$lftp_plain curlx=""
  if [ "$mode" = tls ]; then scheme=ftpes; lset=$lftp_tls; curlx="--ssl-reqd --cacert $ca"; fi
  local url="ftp://127.0.0.1:$port" turl="$scheme://tester@127.0.0.1:$port" src="$work/src/many"
  local lopen="$lset; open -u tester,s3cret $url"
  local server="127.0.0.1:$port"
  [ "$mode" = tls ] && server="ftpes://127.0.0.1:$port"
  case $w/$c in
    many/tarvo) echo "cd $out && TARVO_PASSWORD=s3cret $tarvo -c 'open $turl/many; mget *.bin'" ;;
    many/tarvo-P8) echo "cd $out && TARVO_PASSWORD=s3cret $tarvo -c 'open $turl/many; mget -P 8 *.bin'" ;;
    many/tarvo-mirror) echo "TARVO_PASSWORD=s3cret $tarvo -c 'open $turl/; mirror many $out'" ;;
    many/tarvo-mirror-P8) echo "TARVO_PASSWORD=s3cret $tarvo -c 'open $turl/; mirror -P 8 many $out'" ;;
    many/tarvo-lib) echo "$lib $server tester s3cret many $out" ;;
    many/tarvo-base) echo "cd $out && TARVO_PASSWORD=s3cret $base/cli/tarvo -c 'open $turl/many; mget *.bin'" ;;
    many/tarvo-lib-base) echo "$base/bench/many_files_bench $server tester s3cret many $out" ;;
    many/lftp-mget) echo "cd $out && lftp -c '$lopen; cd many; mget *.bin'" ;;
    many/lftp-mirror) echo "lftp -c '$lopen; mirror many $out'" ;;
    many/lftp-mirror-P8) echo "lftp -c '$lopen; mirror -P 8 many $out'" ;;
    many/curl) echo "curl -sS $curlx --user tester:s3cret '$url/many/f[$(printf "%0${width}d" 1)-$files].bin' -o '$out/f#1.bin'" ;;
    up/tarvo) echo "cd $src && TARVO_PASSWORD=s3cret $tarvo -c 'open $turl/up; mput *.bin'" ;;
    up/tarvo-P8) echo "cd $src && TARVO_PASSWORD=s3cret $tarvo -c 'open $turl/up; mput -P 8 *.bin'" ;;
    up/tarvo-mirror-P8) echo "TARVO_PASSWORD=s3cret $tarvo -c 'open $turl/; mirror -R -P 8 up $src'" ;;
    up/lftp-mput) echo "cd $src && lftp -c '$lopen; cd up; mput *.bin'" ;;
    up/lftp-mirror) echo "lftp -c '$lopen; mirror -R $src up'" ;;
    up/lftp-mirror-P8) echo "lftp -c '$lopen; mirror -R -P 8 $src up'" ;;
    up/curl) echo "cd $src && curl -sS $curlx --user tester:s3cret -T '{$(cd "$src" && ls | paste -sd, -)}' '$url/up/'" ;;
    big/tarvo) echo "cd $out && TARVO_PASSWORD=s3cret $tarvo -c 'open $turl/; get big.bin'" ;;
    big/tarvo-lib) echo "$one get $server tester s3cret $out/big.bin big.bin 65536" ;;
    big/tarvo-base) echo "cd $out && TARVO_PASSWORD=s3cret $base/cli/tarvo -c 'open $turl/; get big.bin'" ;;
    big/tarvo-lib-base) echo "$base/bench/ftp_bench get $server tester s3cret $out/big.bin big.bin 65536" ;;
    big/lftp-mget) echo "cd $out && lftp -c '$lopen; get big.bin'" ;;
    big/curl) echo "curl -sS $curlx --user tester:s3cret '$url/big.bin' -o '$out/big.bin'" ;;
    list/tarvo) echo "TARVO_PASSWORD=s3cret $tarvo -c 'open $turl/many; ls'" ;;
    list/tarvo-lib) echo "$lib --list $server tester s3cret many" ;;
    list/tarvo-base) echo "TARVO_PASSWORD=s3cret $base/cli/tarvo -c 'open $turl/many; ls'" ;;
    list/tarvo-lib-base) echo "$base/bench/many_files_bench --list $server tester s3cret many" ;;
    list/lftp-mget) echo "lftp -c '$lopen; ls many'" ;;
    list/curl) echo "curl -sS $curlx --user tester:s3cret '$url/many/'" ;;
  esac
}

declare -A times counts
now() { date +%s.%N; }

# same_files DIR WHAT: DIR holds the FILES files, each as it was sent.
same_files() {
  local n sum
  n=$(find "$1" -name 'f*.bin' | wc -l)
  sum=$(cat "$1"/f*.bin 2>/dev/null | sha256sum)
  if [ "$n" != "$files" ] || [ "$sum" != "$many_sum" ]; then
    echo "FAILED: $2 $n of $files files, or files that differ"; exit 1
  fi
}

# run KEY WORK CLIENT MODE: one timed run, checked.
run() {
  local key=$1 w=$2 c=$3 mode=$4 port log out="$work/out" status t0 t1 srv=$4
  case $c in *P8) srv=${mode}p ;; esac
  eval "port=\$${srv}_port log=\$${srv}_log"
  rm -rf "$out"; mkdir "$out"
  rm -rf "$work/$srv/root/up"; mkdir "$work/$srv/root/up"
  : >"$log"
  local cmd
  cmd=$(client_cmd "$w" "$c" "$mode" "$port" "$out")
  set +e
  t0=$(now)
  bash -c "$cmd" >"$work/stdout" 2>"$work/stderr" </dev/null
  status=$?
  t1=$(now)
  set -e
  if [ $status -ne 0 ]; then
    echo "FAILED: $key exited with $status: $(head -c 400 "$work/stderr" | tr '\n' ' ')"
    echo "the server's last commands: $(tail -8 "$log" | tr '\n' ' ')"
    tail -n 5 "$work/$srv/server.err" "$work/$srv/relay.err"
    exit 1
  fi
  case $w in
    many) same_files "$out" "$key left" ;;
    up) same_files "$work/$srv/root/up" "$key sent" ;;
    big)
      cmp -s "$out/big.bin" "$work/src/big.bin" || { echo "FAILED: $key moved a file that differs"; exit 1; } ;;
    list)
      grep -q "$last" "$work/stdout" || { echo "FAILED: $key listed no $last"; exit 1; } ;;
  esac
  times[$key]="${times[$key]:-} $(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.4f", b - a }')"
  if [ -z "${counts[$mode/$w/$c]:-}" ]; then
    counts[$mode/$w/$c]="$(grep -vc '^DATA' "$log" || true) $(grep -c '^DATA' "$log" || true) $(grep -c '^DATA TLS full' "$log" || true)"
  fi
}

clients_many="tarvo tarvo-P8 tarvo-mirror tarvo-mirror-P8 tarvo-lib lftp-mget lftp-mirror lftp-mirror-P8 curl"
clients_up="tarvo tarvo-P8 tarvo-mirror-P8 lftp-mput lftp-mirror lftp-mirror-P8 curl"
clients_one="tarvo tarvo-lib lftp-mget curl"
if [ -n "$base" ]; then
  clients_many+=" tarvo-base tarvo-lib-base"
  clients_one+=" tarvo-base tarvo-lib-base"
fi
if [ -n "$only" ]; then
  keep() { local c out=""; for c in $1; do case " $only " in *" $c "*) out+=" $c" ;; esac; done; echo "$out"; }
  clients_many=$(keep "$clients_many")
  clients_up=$(keep "$clients_up")
  clients_one=$(keep "$clients_one")
fi
for rtt in $rtts; do
  serve plain "$rtt"
  serve tls "$rtt" --tls-cert "$work/certs/good.pem" --tls-key "$work/certs/good.key"
  # The clients with -P 8 meet a server that takes no PORT: pyftpdlib's own
  # connects for many sessions at once stall now and then (its 30 s
  # "421 Active data channel timed out"), and lftp and curl are passive
  # anyway.
  serve plainp "$rtt" --no-port
  serve tlsp "$rtt" --no-port --tls-cert "$work/certs/good.pem" --tls-key "$work/certs/good.key"
  n=$rounds
  [ "$rtt" -ge 100 ] && n=$slow_rounds
  for r in $(seq "$n"); do
    for mode in plain tls; do
      for w in $works; do
        list=$clients_one
        [ $w = many ] && list=$clients_many
        [ $w = up ] && list=$clients_up
        # Each round starts the list at another client.
        arr=($list)
        [ ${#arr[@]} -gt 0 ] || continue
        k=$(( (r - 1) % ${#arr[@]} ))
        order="${arr[*]:k} ${arr[*]:0:k}"
        for c in $order; do
          # curl 7.88 starts a data connection's TLS handshake before it sends
          # the transfer command, and pyftpdlib 1.5.7 drops such a
          # connection ("Bad PASV/EPSV response"): curl runs plain only.
          [ $mode = tls ] && [ $c = curl ] && continue
          run "$rtt/$mode/$w/$c" "$w" "$c" "$mode"
        done
      done
    done
    echo "rtt $rtt ms: round $r done" >&2
  done
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  pids=()
  rm -rf "$work/plain" "$work/tls" "$work/plainp" "$work/tlsp"
done

median() { tr ' ' '\n' | sed '/^$/d' | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
declare -A med
echo
echo "median seconds ($files files of 4 KiB, one file of $big MiB; ratio = tarvo's time / the peer's)"
for rtt in $rtts; do
  for mode in plain tls; do
    for w in many up big list; do
      list=$clients_one
      [ $w = many ] && list=$clients_many
      [ $w = up ] && list=$clients_up
      line=$(printf '%4s ms %-5s %-4s' "$rtt" "$mode" "$w")
      for c in $list; do
        [ -n "${times[$rtt/$mode/$w/$c]:-}" ] || continue
        med[$rtt/$mode/$w/$c]=$(echo "${times[$rtt/$mode/$w/$c]}" | median)
        line+=$(printf '  %s %.3f' "$c" "${med[$rtt/$mode/$w/$c]}")
      done
      echo "$line"
      for t in $list; do
        case $t in *-base) continue ;; tarvo*) ;; *) continue ;; esac
        [ -n "${med[$rtt/$mode/$w/$t]:-}" ] || continue
        line=$(printf '%24s' "$t /")
        for c in $list; do
          case $c in *-base) ;; tarvo*) continue ;; esac
          [ -n "${med[$rtt/$mode/$w/$c]:-}" ] || continue
          line+=$(printf '  %s %.2f' "$c" "$(awk -v a="${med[$rtt/$mode/$w/$t]}" -v b="${med[$rtt/$mode/$w/$c]}" 'BEGIN { print a / b }')")
        done
        echo "$line"
      done
    done
  done
done
echo
echo "from the server's log (per run; 'many' also per file): commands, data connections, full TLS handshakes"
first=${rtts%% *}
for mode in plain tls; do
  for w in many up big list; do
    list=$clients_one
    [ $w = many ] && list=$clients_many
    [ $w = up ] && list=$clients_up
    for c in $list; do
      [ -n "${counts[$mode/$w/$c]:-}" ] || continue
      read -r cm dc full <<<"${counts[$mode/$w/$c]}"
      if [ $w = many ] || [ $w = up ]; then
        printf '%-5s %-4s %-15s %5d commands %4d data connections %4d full handshakes  (%.2f commands, %.2f data connections per file)\n' \
          "$mode" "$w" "$c" "$cm" "$dc" "$full" "$(awk -v a="$cm" -v b="$files" 'BEGIN { print a / b }')" \
          "$(awk -v a="$dc" -v b="$files" 'BEGIN { print a / b }')"
      else
        printf '%-5s %-4s %-15s %5d commands %4d data connections %4d full handshakes\n' "$mode" "$w" "$c" "$cm" "$dc" "$full"
      fi
    done
  done
done
