#!/usr/bin/env bash
# Installs the Debian packages listed in scripts/deps/*.txt that are missing.
#   scripts/setup.sh [LIST...]   only the named lists (e.g. "base"); default all
#                                but the benchmarks' own (bench-*.txt)
# Lines are package names; '#' starts a comment.  A package with ":i386"
# makes the i386 architecture available first.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

lists=()
for list in "$here"/deps/*.txt; do
  case $(basename "$list") in bench-*) ;; *) lists+=("$list") ;; esac
done
if [ $# -gt 0 ]; then
  lists=()
  for name in "$@"; do lists+=("$here/deps/$name.txt"); done
fi
wanted=$(sed -e 's/#.*//' "${lists[@]}" | tr -s ' \t' '\n' | sed '/^$/d' | sort -u)
missing=()
for pkg in $wanted; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$pkg")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
if printf '%s\n' "${missing[@]}" | grep -q ':i386$' && ! dpkg --print-foreign-architectures | grep -qx i386; then
  $sudo dpkg --add-architecture i386
fi
echo "setup: installing ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
