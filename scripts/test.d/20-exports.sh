#!/usr/bin/env bash
# The library as it ships (no test entry points): its dynamic symbol table
# holds exactly the 22 exports.  The test suite runs against a library built
# with TARVO_TEST_HOOKS, which has more.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
dir="$root/build-shipped"
BUILD_TARGET=tarvo "$root/scripts/build.sh" "$dir" -DTARVO_TEST_HOOKS=OFF \
  -DTARVO_BUILD_TESTS=OFF -DTARVO_BUILD_CLI=OFF >/dev/null
exports=$(nm -D --defined-only "$dir/libtarvo.so" | awk '$2 ~ /^[TDBWVRui]$/ { print $3 }' | sort)
expected=$(printf '%s\n' iConnect iDisconnect iStopTransfer iCreateFolder iRemoveFile \
  iSetCurrentFolder iGetCurrentFolder iPutFile iGetFile iFindFile iFindNextFile iGetFileName \
  iGetFilePath iGetRoot iGetCreationTime iGetLastAccessTime iGetLastWriteTime iGetLength \
  iIsFolder iDownloadFile iCompress iDecompress | sort)
if [ "$exports" != "$expected" ]; then
  echo "libtarvo.so exports differ from the 22 names:"
  diff <(echo "$expected") <(echo "$exports") || true
  exit 1
fi
echo "libtarvo.so (shipped configuration): $(echo "$exports" | wc -l) exports, as expected"
