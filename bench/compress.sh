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
# Then a 1 GiB file (the corpus 16 times over, removed afterwards; BIG=0
# leaves it out), best of 3 rounds with the tools alternating, twice: once
# with every file in memory (a temporary folder in /dev/shm), which times the
# coders, and once writing to disk (bench/results), which adds what the file
# system costs; then decompressing over an existing destination on disk
# against decompressing to a new one.  The peak memory of each tool shows
# that the commands stream: theirs must not grow with the file.
#
# A run that fails stops the benchmark with an error: it never counts as a
# time.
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
# empties it inside).  KEEP=1 leaves FILE in place, to time a replacement.
declare -A best rss
timing=$(mktemp)
trap 'rm -f "$timing"' EXIT
run() {
  local name=$1 out=$2 file=$3; shift 3
  local t0 t1 e m
  [ "$file" = - ] || [ "${KEEP:-0}" = 1 ] || rm -f "$file"
  # Nothing of the previous runs is still waiting to be written back, so
  # no run is slowed down by another's write-back.
  sync
  # Elapsed time from the shell's microsecond clock (time's own is in
  # hundredths, coarse for runs of a quarter second); peak RSS from time.
  t0=$EPOCHREALTIME
  if ! /usr/bin/time -o "$timing" -f "%M" "$@" >"$out"; then
    echo "error: $name failed: $*" >&2
    exit 1
  fi
  t1=$EPOCHREALTIME
  m=$(tail -1 "$timing")
  case $m in '' | *[!0-9]*) echo "error: $name: no peak RSS from /usr/bin/time" >&2; exit 1 ;; esac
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
  [ -d /dev/shm ] || { echo "error: no /dev/shm for the in-memory pass" >&2; exit 1; }
  shm=$(mktemp -d /dev/shm/tarvo-bench.XXXXXX)
  trap 'rm -f "$timing"; rm -rf "$shm"; rm -f "$work"/big.*' EXIT
  big="$shm/big.bin"
  for _ in $(seq 16); do cat "$corpus"; done >"$big"
  bigsize=$(stat -c %s "$big")
  # big PASS FOLDER: three rounds, the tools alternating; each restored file
  # is compared with the source and removed at once, to keep memory free.
  bigpass() {
    local pass=$1 dir=$2 r
    for ((r = 1; r <= 3; r++)); do
      run "$pass"_icompress /dev/null "$dir/big.dbm" "$driver" icompress "$big" "$dir/big.dbm"
      run "$pass"_compress "$dir/big.Z" "$dir/big.Z" compress -b15 -c "$big"
      run "$pass"_idecompress /dev/null "$dir/big.out" "$driver" idecompress "$dir/big.dbm" "$dir/big.out"
      cmp -s "$big" "$dir/big.out" || { echo "error: iDecompress did not restore the 1 GiB file" >&2; exit 1; }
      rm -f "$dir/big.out"
      run "$pass"_compress_d "$dir/big.Z.out" "$dir/big.Z.out" compress -d -c "$dir/big.Z"
      cmp -s "$big" "$dir/big.Z.out" || { echo "error: compress -d did not restore the 1 GiB file" >&2; exit 1; }
      rm -f "$dir/big.Z.out"
    done
  }
  bigpass mem "$shm"
  rm -f "$shm/big.dbm" "$shm/big.Z"
  bigpass disk "$work"
  # Decompressing over the file that the previous run wrote, alternating;
  # the first ones are written untimed.
  "$driver" idecompress "$work/big.dbm" "$work/big.out"
  compress -d -c "$work/big.Z" >"$work/big.Z.out"
  for ((r = 1; r <= 3; r++)); do
    run replace_idecompress /dev/null - "$driver" idecompress "$work/big.dbm" "$work/big.out"
    KEEP=1 run replace_compress_d "$work/big.Z.out" "$work/big.Z.out" compress -d -c "$work/big.Z"
  done
  cmp -s "$big" "$work/big.out" || { echo "error: iDecompress did not restore the 1 GiB file over the old one" >&2; exit 1; }
  cmp -s "$big" "$work/big.Z.out" || { echo "error: compress -d did not restore the 1 GiB file over the old one" >&2; exit 1; }
  bmbs() { awk "BEGIN{printf \"%.1f\", $bigsize / 1e6 / $1}"; }
  echo "1 GiB file ($bigsize bytes), best of 3 rounds, tools alternating:"
  printf "%-14s %26s %26s\n" "" "in memory ($(dirname "$shm"))" "to disk (bench/results)"
  printf "%-14s %9s %16s %9s %16s\n" tool "MB/s" "peak RSS" "MB/s" "peak RSS"
  for n in icompress compress idecompress compress_d; do
    printf "%-14s %9s %13s KB %9s %13s KB\n" "$n" "$(bmbs "${best[mem_$n]}")" "${rss[mem_$n]}" \
      "$(bmbs "${best[disk_$n]}")" "${rss[disk_$n]}"
  done
  echo "iCompress   / compress -b15 : $(ratio "${best[mem_icompress]}" "${best[mem_compress]}")x in memory," \
    "$(ratio "${best[disk_icompress]}" "${best[disk_compress]}")x to disk"
  echo "iDecompress / compress -d   : $(ratio "${best[mem_idecompress]}" "${best[mem_compress_d]}")x in memory," \
    "$(ratio "${best[disk_idecompress]}" "${best[disk_compress_d]}")x to disk"
  memory "iCompress  " "${rss[disk_icompress]}" "${rss[disk_compress]}" "compress -b15"
  memory "iDecompress" "${rss[disk_idecompress]}" "${rss[disk_compress_d]}" "compress -d  "
  echo "over an existing 1 GiB file on disk, best of 3: idecompress ${best[replace_idecompress]}s" \
    "(a new file: ${best[disk_idecompress]}s), compress -d ${best[replace_compress_d]}s" \
    "(a new file: ${best[disk_compress_d]}s)"
  rm -rf "$shm"
  rm -f "$work"/big.*
  echo
fi
"$driver" coders "$corpus"
rm -f "$work/corpus.out" "$work/corpus.Z.out" "$work/corpus.gz.out"
