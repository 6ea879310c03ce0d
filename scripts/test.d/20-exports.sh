#!/usr/bin/env bash
# The library as it ships (no test entry points): its dynamic symbol table
# holds exactly the exports, the 22 of 1.0 at symbol version TARVO_1 and the
# seven of 1.1 at TARVO_1.1.  The test suite runs against a library built
# with TARVO_TEST_HOOKS, which has more.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
dir="$root/build-shipped"
. "$root/scripts/lib/exports.sh"
BUILD_TARGET=tarvo "$root/scripts/build.sh" "$dir" -DTARVO_TEST_HOOKS=OFF \
  -DTARVO_BUILD_TESTS=OFF -DTARVO_BUILD_CLI=OFF >/dev/null
# Each export carries its symbol version ("iConnect@@TARVO_1",
# "iRenameFile@@TARVO_1.1"); a name without one shows as it is.
nm -D --defined-only "$dir/libtarvo.so" | awk '$2 ~ /^[TDBWVRui]$/ { print $3 }' |
  check_versioned_exports "libtarvo.so (shipped configuration)"
