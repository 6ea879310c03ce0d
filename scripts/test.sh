#!/usr/bin/env bash
# Sets up what is missing, builds, and runs every test: the suite, the suite
# again under AddressSanitizer and UndefinedBehaviorSanitizer, and the
# further stages in scripts/test.d (in name order).  Every step has a time
# limit (scripts/lib/limit.sh; each test of ctest its own): a step that hangs
# fails the command within minutes and is named.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
jobs=$(nproc)
. "$root/scripts/lib/limit.sh"

limit 3600 "setting up what is missing (scripts/setup.sh)" "$root/scripts/setup.sh"
# The FTP and web servers of the tests, unpacked into .cache/servers.
limit 900 "unpacking the test servers (scripts/servers.sh)" "$root/scripts/servers.sh"

echo "== build and test"
limit 3600 "building build/" "$root/scripts/build.sh" "$root/build" -DTARVO_BUILD_TESTS=ON \
  -DTARVO_BUILD_CLI=ON -DTARVO_TEST_HOOKS=ON
ctest --test-dir "$root/build" --output-on-failure -j "$jobs" --timeout 600

echo "== build and test under ASan and UBSan"
limit 3600 "building build-asan/" "$root/scripts/build.sh" "$root/build-asan" -DCMAKE_BUILD_TYPE=Debug \
  -DTARVO_SANITIZERS=address,undefined -DTARVO_BUILD_TESTS=ON -DTARVO_BUILD_CLI=OFF \
  -DTARVO_TEST_HOOKS=ON
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir "$root/build-asan" --output-on-failure -j "$jobs" --timeout 900

for stage in "$root"/scripts/test.d/*.sh; do
  [ -e "$stage" ] || continue
  echo "== $(basename "$stage")"
  # Each step in a stage has a limit of its own; this one only stops a
  # stage whose steps add up to far more than they ever take.
  limit 3600 "the stage $(basename "$stage")" bash "$stage"
done
echo "== all tests passed"
