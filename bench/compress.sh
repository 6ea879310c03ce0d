#!/usr/bin/env bash
# Compression benchmark: iCompress / iDecompress against ncompress's
# `compress -b15` / `compress -d` and `gzip -1` / `gzip -d`, on one corpus,
# in one run, alternating the tools each round; then each coder's own
# Encode and Read throughput.
#
# Corpus (exactly 64 MiB = 67108864 bytes, rebuilt when missing):
#   32 MiB of text and C/C++ source: every regular file under
#          /usr/share/common-licenses and then /usr/include, in sorted path order,
#          concatenated and cut at 32 MiB;
#   32 MiB of binaries: every regular file directly in /usr/bin, in sorted
#          order, concatenated and cut at 32 MiB.
#
# Then one round over a 1 GiB file (the corpus 16 times over, removed
# afterwards; BIG=0 leaves it out) for the peak memory of each tool: the
# commands stream, so theirs must not grow with the file.
#
#   bench/compress.sh [BUILD_DIR] [ROUNDS]
# BUILD_DIR defaults to build-bench (configured here with -DTARVO_BUILD_BENCH=ON).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-bench}
rounds=${2:-5}
work="$root/bench/results"
mkdir -p "$work"

for tool in compress gzip /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "missing $tool (scripts/deps/compress.txt)"; exit 1; }
done

"$root/scripts/build.sh" "$build" -DCMAKE_BUILD_TYPE=Release -DTARVO_BUILD_BENCH=ON \
  -DTARVO_BUILD_TESTS=OFF -DTARVO_BUILD_CLI=OFF >/dev/null
driver="$build/bench/compress_bench"

half=$((32 * 1024 * 1024))
corpus="$work/corpus.bin"
if [ ! -f "$corpus" ] || [ "$(stat -c %s "$corpus")" -ne $((2 * half)) ]; then
  {
    { find /usr/share/common-licenses /usr/include -type f -print0 | sort -z |
        xargs -0 cat 2>/dev/null || true; } | head -c "$half"
    { find /usr/bin -maxdepth 1 -type f -print0 | sort -z |
        xargs -0 cat 2>/dev/null || true; } | head -c "$half"
  } >"$corpus"
fi
size=$(stat -c %s "$corpus")
[ "$size" -eq $((2 * half)) ] || { echo "corpus is $size bytes, not 64 MiB"; exit 1; }

# run NAME OUTPUT FILE COMMAND...: time one command, keep the best elapsed
# time and the largest peak RSS of all rounds.  FILE, the file that the
# command writes (- for none), is removed first, outside the timing: every
# tool then creates its output afresh, and none pays for emptying the
# previous round's file (the shell would otherwise empty a peer's redirected
# output before the clock starts, while a tool that opens its own output
# empties it inside).
declare -A best rss
run() {
  local name=$1 out=$2 file=$3; shift 3
  local m t0 t1 e
  [ "$file" = - ] || rm -f "$file"
  # Nothing of the previous runs is still waiting to be written back, so
  # no run is slowed down by another's write-back.
  sync
  # Elapsed time from the shell's microsecond clock (time's own is in
  # hundredths, coarse for runs of a quarter second); peak RSS from time.
  t0=$EPOCHREALTIME
  m=$( { /usr/bin/time -f "%M" "$@" >"$out"; } 2>&1 | tail -1)
  t1=$EPOCHREALTIME
  e=$(awk "BEGIN{printf \"%.4f\", $t1 - $t0}")
  if [ -z "${best[$name]:-}" ] || awk "BEGIN{exit !($e < ${best[$name]})}"; then best[$name]=$e; fi
  if [ -z "${rss[$name]:-}" ] || [ "$m" -gt "${rss[$name]}" ]; then rss[$name]=$m; fi
}

for ((r = 1; r <= rounds; r++)); do
  run icompress /dev/null "$work/corpus.dbm" "$driver" icompress "$corpus" "$work/corpus.dbm"
  run compress "$work/corpus.Z" "$work/corpus.Z" compress -b15 -c "$corpus"
  run gzip "$work/corpus.gz" "$work/corpus.gz" gzip -1 -c "$corpus"
  run idecompress /dev/null "$work/corpus.out" "$driver" idecompress "$work/corpus.dbm" "$work/corpus.out"
  run compress_d "$work/corpus.Z.out" "$work/corpus.Z.out" compress -d -c "$work/corpus.Z"
  run gzip_d "$work/corpus.gz.out" "$work/corpus.gz.out" gzip -d -c "$work/corpus.gz"
  run idle /dev/null - "$driver" idle
done
cmp -s "$corpus" "$work/corpus.out" || { echo "iDecompress did not restore the corpus"; exit 1; }
cmp -s "$corpus" "$work/corpus.Z.out" || { echo "compress -d did not restore the corpus"; exit 1; }

mbs() { awk "BEGIN{printf \"%.1f\", $size / 1e6 / $1}"; }
ratio() { awk "BEGIN{printf \"%.2f\", $2 / $1}"; }
pct() { awk "BEGIN{printf \"%.1f%%\", 100 * $(stat -c %s "$1") / $size}"; }

echo "corpus: $corpus, $size bytes; best of $rounds rounds; MB = 10^6 bytes"
printf "%-14s %8s %9s %12s %8s\n" tool "MB/s" "size" "peak RSS" "elapsed"
for n in icompress compress gzip idecompress compress_d gzip_d; do
  case $n in
    icompress) f="$work/corpus.dbm" ;; compress) f="$work/corpus.Z" ;; gzip) f="$work/corpus.gz" ;;
    *) f="" ;;
  esac
  printf "%-14s %8s %9s %9s KB %8ss\n" "$n" "$(mbs "${best[$n]}")" "${f:+$(pct "$f")}" "${rss[$n]}" "${best[$n]}"
done
echo "driver alone (idle): peak RSS ${rss[idle]} KB"
echo
echo "iCompress   / compress -b15 : $(ratio "${best[icompress]}" "${best[compress]}")x throughput"
echo "iCompress   / gzip -1       : $(ratio "${best[icompress]}" "${best[gzip]}")x throughput"
echo "iDecompress / compress -d   : $(ratio "${best[idecompress]}" "${best[compress_d]}")x throughput"
echo "iDecompress / gzip -d       : $(ratio "${best[idecompress]}" "${best[gzip_d]}")x throughput"
# The driver alone holds the loaded library and its dependencies: what a
# command adds is its peak less the idle driver's.
memory() {  # memory LABEL OURS PEER PEER_NAME
  echo "$1 peak RSS - idle : $(($2 - rss[idle])) KB; $4: $3 KB; difference $(($2 - rss[idle] - $3)) KB"
}
memory "iCompress  " "${rss[icompress]}" "${rss[compress]}" "compress -b15"
memory "iDecompress" "${rss[idecompress]}" "${rss[compress_d]}" "compress -d  "
echo

if [ "${BIG:-1}" != 0 ]; then
  big="$work/big.bin"
  for _ in $(seq 16); do cat "$corpus"; done >"$big"
  bigsize=$(stat -c %s "$big")
  run big_icompress /dev/null "$work/big.dbm" "$driver" icompress "$big" "$work/big.dbm"
  run big_compress "$work/big.Z" "$work/big.Z" compress -b15 -c "$big"
  run big_idecompress /dev/null "$work/big.out" "$driver" idecompress "$work/big.dbm" "$work/big.out"
  run big_compress_d "$work/big.Z.out" "$work/big.Z.out" compress -d -c "$work/big.Z"
  cmp -s "$big" "$work/big.out" || { echo "iDecompress did not restore the 1 GiB file"; exit 1; }
  echo "1 GiB file ($bigsize bytes), one round:"
  for n in icompress compress idecompress compress_d; do
    printf "%-14s %8s MB/s %9s KB peak RSS\n" "$n" \
      "$(awk "BEGIN{printf \"%.1f\", $bigsize / 1e6 / ${best[big_$n]}}")" "${rss[big_$n]}"
  done
  memory "iCompress  " "${rss[big_icompress]}" "${rss[big_compress]}" "compress -b15"
  memory "iDecompress" "${rss[big_idecompress]}" "${rss[big_compress_d]}" "compress -d  "
  rm -f "$big" "$work/big.dbm" "$work/big.Z" "$work/big.out" "$work/big.Z.out"
  echo
fi
"$driver" coders "$corpus"
rm -f "$work/corpus.out" "$work/corpus.Z.out" "$work/corpus.gz.out"
