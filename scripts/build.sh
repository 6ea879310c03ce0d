#!/usr/bin/env bash
# Configures and builds one flavour of the Linux build.
#   scripts/build.sh [BUILD_DIR] [extra cmake arguments...]
# BUILD_TARGET=name builds one target only.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-$root/build}
shift || true
cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
cmake --build "$dir" -j "$(nproc)" ${BUILD_TARGET:+--target "$BUILD_TARGET"}
