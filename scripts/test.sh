#!/usr/bin/env bash
# Sets up what is missing, builds, and runs every test: the suite, the suite
# again under AddressSanitizer and UndefinedBehaviorSanitizer, and the
# further stages in scripts/test.d (in name order).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
jobs=$(nproc)

"$root/scripts/setup.sh"
# The FTP and web servers of the tests, unpacked into .cache/servers.
"$root/scripts/servers.sh"

echo "== build and test"
"$root/scripts/build.sh" "$root/build" -DTARVO_BUILD_TESTS=ON -DTARVO_BUILD_CLI=ON \
  -DTARVO_TEST_HOOKS=ON
ctest --test-dir "$root/build" --output-on-failure -j "$jobs" --timeout 600

echo "== build and test under ASan and UBSan"
"$root/scripts/build.sh" "$root/build-asan" -DCMAKE_BUILD_TYPE=Debug \
  -DTARVO_SANITIZERS=address,undefined -DTARVO_BUILD_TESTS=ON -DTARVO_BUILD_CLI=OFF \
  -DTARVO_TEST_HOOKS=ON
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir "$root/build-asan" --output-on-failure -j "$jobs" --timeout 900

for stage in "$root"/scripts/test.d/*.sh; do
  [ -e "$stage" ] || continue
  echo "== $(basename "$stage")"
  bash "$stage"
done
echo "== all tests passed"
