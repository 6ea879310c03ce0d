#!/usr/bin/env bash
# Writes cmake/sources.cmake: every library source under src/, by the
# operating systems it builds on.  The ending of a file's name decides:
#   *_win.cpp    Windows only
#   *_linux.cpp  Linux only
#   *_posix.cpp  every POSIX system (Linux here)
#   *_openssl.cpp  where OpenSSL is the TLS library: every POSIX system
#   other        every system
# src/api/ holds the shared library's own files, apart from the rest: the
# exports, and the entry points of a TARVO_TEST_HOOKS build.
# Run it after adding, moving or removing a source; the configuration stops
# while a file under src/ is in none of the lists.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
out=cmake/sources.cmake

list() {  # list VARIABLE FILE...
  echo "set($1"
  shift
  for f in "$@"; do echo "  $f"; done
  echo ")"
}

mapfile -t all < <(find src -name '*.cpp' | LC_ALL=C sort)
common=() posix=() linux=() win=() hooks=()
for f in "${all[@]}"; do
  case $f in
    src/api/exports.cpp) ;;
    src/api/test_hooks.cpp) hooks+=("$f") ;;
    src/api/*) echo "$f: src/api/ holds the exports only; where does it belong?"; exit 1 ;;
    *_win.cpp) win+=("$f") ;;
    *_linux.cpp) linux+=("$f") ;;
    *_posix.cpp | *_openssl.cpp) posix+=("$f") ;;
    *) common+=("$f") ;;
  esac
done

{
  echo "# The library's sources, by operating system, relative to the project's root."
  echo "# Written by scripts/list-sources.sh; run it again after adding, moving or"
  echo "# removing a file under src/."
  echo
  echo "# The shared library's exports."
  list TARVO_EXPORT_SOURCES src/api/exports.cpp
  echo
  echo "# The test suite's entry points (cmake/TestHooks.cmake)."
  list TARVO_TEST_HOOK_SOURCES "${hooks[@]}"
  echo
  echo "# Every system."
  list TARVO_SOURCES_COMMON "${common[@]}"
  echo
  echo "# Every POSIX system."
  list TARVO_SOURCES_POSIX "${posix[@]}"
  echo
  echo "# Linux only."
  list TARVO_SOURCES_LINUX "${linux[@]}"
  echo
  echo "# Windows only."
  list TARVO_SOURCES_WINDOWS "${win[@]}"
} >"$out"
echo "wrote $out (${#all[@]} files)"
