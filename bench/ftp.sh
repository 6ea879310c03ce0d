#!/usr/bin/env bash
# FTP transfer throughput: Tarvo's iPutFile/iGetFile beside curl, moving the
# same file to and from the same loopback vsftpd in the same run,
# alternating, with active data connections (Tarvo's mode; curl's too,
# except over TLS, see below).  Two
# passes: plain FTP beside curl (64 KiB and 4 KiB chunks), and FTP over TLS
# (ftpes://, against a vsftpd that requires TLS and session reuse) beside
# curl --ssl-reqd.  Prints the median and best seconds of each and Tarvo's
# throughput as a ratio of its peer's.  A run that fails (non-zero exit, or
# a moved file of the wrong size or content) stops the benchmark with a line
# that says which; it is never counted as a time.
#   bench/ftp.sh [ROUNDS] [MIB]       (vsftpd needs root)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
rounds=${1:-5}
mib=${2:-256}
build="$root/build-bench"
"$root/scripts/build.sh" "$build" -DCMAKE_BUILD_TYPE=Release -DTARVO_BUILD_BENCH=ON \
  -DTARVO_BUILD_TESTS=OFF -DTARVO_BUILD_CLI=OFF
bench="$build/bench/ftp_bench"
# vsftpd runs from the project's server cache.
"$root/scripts/servers.sh" >/dev/null

# Files in memory where there is room, so disk writeback of one run does not
# land on the next.
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && \
   [ "$(df -Pk /dev/shm | awk 'NR==2 {print $4}')" -gt $((mib * 1024 * 8)) ]; then
  export TMPDIR=/dev/shm
fi
work=$(mktemp -d)
servers=()
cleanup() {
  for pid in "${servers[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# A test CA and a certificate for 127.0.0.1; curl and Tarvo both trust the CA.
mkdir "$work/certs"
/usr/bin/python3 "$root/tests/servers/tls_certs.py" "$work/certs"
export SSL_CERT_FILE="$work/certs/ca.pem"

# start_vsftpd NAME [ARGS...]: sets NAME_port and NAME_root.
start_vsftpd() {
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
start_vsftpd tls --tls-cert "$work/certs/good.pem" --tls-key "$work/certs/good.key"

size=$((mib * 1024 * 1024))
head -c "$size" /dev/urandom >"$work/src.bin"
chmod 644 "$work/src.bin"
for r in "$plain_root" "$tls_root"; do
  cp "$work/src.bin" "$r/down.bin"
  chmod 644 "$r/down.bin"
done

declare -A times

# run KEY FILE CMD...: runs one timed transfer, which prints its seconds;
# FILE is where the moved file must then be, whole and unchanged.
run() {
  local key=$1 file=$2 out status
  shift 2
  rm -f "$file"
  set +e
  out=$("$@" 2>"$work/err")
  status=$?
  set -e
  if [ $status -ne 0 ]; then
    echo "FAILED: $key exited with $status: $(head -c 300 "$work/err" | tr '\n' ' ')"
    exit 1
  fi
  if ! [[ $out =~ ^[0-9]+(\.[0-9]+)?$ ]]; then
    echo "FAILED: $key printed no time: $out"
    exit 1
  fi
  local got
  got=$(stat -c %s "$file" 2>/dev/null || echo missing)
  if [ "$got" != "$size" ]; then
    echo "FAILED: $key moved a file of $got bytes instead of $size"
    exit 1
  fi
  if ! cmp -s "$work/src.bin" "$file"; then
    echo "FAILED: $key moved a file whose bytes differ"
    exit 1
  fi
  times[$key]="${times[$key]:-} $out"
}

curl_put() { # SCHEME-ARGS... PORT
  curl -sS "${@:1:$#-1}" -o /dev/null -w '%{time_total}\n' -T "$work/src.bin" \
    "ftp://127.0.0.1:${*: -1}/pub/curl-up.bin"
}
curl_get() {
  curl -sS "${@:1:$#-1}" -w '%{time_total}\n' -o "$work/curl-down.bin" \
    "ftp://127.0.0.1:${*: -1}/pub/down.bin"
}

# pass NAME SERVER-PREFIX PORT FTPROOT CHUNKS [CURL-ARGS...]
pass() {
  local name=$1 server=$2$3 port=$3 ftproot=$4 chunks=$5
  shift 5
  local curl_args=("$@" "$port")
  local first=${chunks%% *}
  tarvo_put() { run "${name}_tarvo_put$(($1 / 1024))" "$ftproot/tarvo-up.bin" \
    "$bench" put "$server" anonymous bench@ "$work/src.bin" /pub/tarvo-up.bin "$1"; }
  tarvo_get() { run "${name}_tarvo_get$(($1 / 1024))" "$work/tarvo-down.bin" \
    "$bench" get "$server" anonymous bench@ "$work/tarvo-down.bin" /pub/down.bin "$1"; }
  for r in $(seq "$rounds"); do
    # Alternate who goes first, so neither always follows the other's traffic.
    if [ $((r % 2)) -eq 1 ]; then
      run "${name}_curl_put" "$ftproot/curl-up.bin" curl_put "${curl_args[@]}"
      tarvo_put "$first"
      run "${name}_curl_get" "$work/curl-down.bin" curl_get "${curl_args[@]}"
      tarvo_get "$first"
    else
      tarvo_put "$first"
      run "${name}_curl_put" "$ftproot/curl-up.bin" curl_put "${curl_args[@]}"
      tarvo_get "$first"
      run "${name}_curl_get" "$work/curl-down.bin" curl_get "${curl_args[@]}"
    fi
    for c in ${chunks#"$first"}; do
      tarvo_put "$c"
      tarvo_get "$c"
    done
    echo "$name round $r done"
  done
}

pass plain "127.0.0.1:" "$plain_port" "$plain_root" "65536 4096" -P 127.0.0.1
# curl 7.88 cannot open active data connections under TLS ("sa_addr
# inet_ntop() failed"): its TLS runs are passive, Tarvo's stay active.
pass tls "ftpes://127.0.0.1:" "$tls_port" "$tls_root" "65536" --ssl-reqd --cacert "$SSL_CERT_FILE"

median() { tr ' ' '\n' | sed '/^$/d' | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
best() { tr ' ' '\n' | sed '/^$/d' | sort -g | head -1; }
declare -A med bst
for k in $(printf '%s\n' "${!times[@]}" | sort); do
  med[$k]=$(echo "${times[$k]}" | median)
  bst[$k]=$(echo "${times[$k]}" | best)
  printf '%-20s median %7.3f s (%7.1f MiB/s)  best %7.3f s   [%s ]\n' "$k" "${med[$k]}" \
    "$(awk -v a="$mib" -v b="${med[$k]}" 'BEGIN{print a/b}')" "${bst[$k]}" "${times[$k]}"
done
# Throughput ratio tarvo/curl = curl's time / tarvo's time; the machine's
# other load hits single runs, so the best runs are given beside the medians.
ratio() { awk -v a="$1" -v b="$2" 'BEGIN{printf "%.3f", a/b}'; }
for p in plain tls; do
  for d in put get; do
    for c in 64 4; do
      t="${p}_tarvo_$d$c"
      [ -n "${med[$t]:-}" ] || continue
      printf '%-5s %-8s %2s KiB chunks: tarvo/%s throughput  median %s  best %s\n' "$p" \
        "$([ $d = put ] && echo upload || echo download)" "$c" \
        "$([ $p = tls ] && echo 'curl --ssl-reqd' || echo curl)" \
        "$(ratio "${med[${p}_curl_$d]}" "${med[$t]}")" "$(ratio "${bst[${p}_curl_$d]}" "${bst[$t]}")"
    done
  done
done
