#!/usr/bin/env bash
# The library as it ships (no test entry points): its dynamic symbol table
# holds exactly the 22 exports.  The test suite runs against a library built
# with TARVO_TEST_HOOKS, which has more.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
dir="$root/build-shipped"
. "$root/scripts/lib/exports.sh"
BUILD_TARGET=tarvo "$root/scripts/build.sh" "$dir" -DTARVO_TEST_HOOKS=OFF \
  -DTARVO_BUILD_TESTS=OFF -DTARVO_BUILD_CLI=OFF >/dev/null
# Each export carries the symbol version TARVO_1 ("iConnect@@TARVO_1"); a
# name without it shows as such.
nm -D --defined-only "$dir/libtarvo.so" | awk '$2 ~ /^[TDBWVRui]$/ { print $3 }' |
  sed -E '/@@TARVO_1$/!s/$/ (not at TARVO_1)/; s/@@TARVO_1$//' | check_exports "libtarvo.so (shipped configuration, version TARVO_1)"
