#!/usr/bin/env bash
# Unpacks the FTP and web servers that the tests and benchmarks run into the
# project's cache folder (.cache/servers/, or $TARVO_SERVER_CACHE), from
# their Debian packages, without installing them: an installed vsftpd or
# nginx would start a system service on ports 21 and 80, and Debian removes
# any other FTP server package to make room for vsftpd.  The harness runs
# the binaries from the cache only (tests/servers/server_cache.py).
# The libraries they need come from scripts/deps/ftp.txt and download.txt;
# a missing one stops this script.
#   scripts/servers.sh          fetch what is missing or out of date
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cache=${TARVO_SERVER_CACHE:-$root/.cache/servers}
mkdir -p "$cache"

# package  binary inside it
servers=(
  "vsftpd usr/sbin/vsftpd"
  "nginx usr/sbin/nginx"
)

candidate() {  # the version apt would install
  apt-cache show --no-all-versions "$1" 2>/dev/null | sed -n 's/^Version: //p' | head -1
}

updated=0
for entry in "${servers[@]}"; do
  read -r pkg binary <<<"$entry"
  dir="$cache/$pkg"
  version=$(candidate "$pkg")
  if [ -z "$version" ] && [ $updated -eq 0 ]; then
    # No package lists yet (a fresh machine): read them once.
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get update -qq
    updated=1
    version=$(candidate "$pkg")
  fi
  [ -n "$version" ] || { echo "servers: apt knows no package $pkg"; exit 1; }
  if [ ! -x "$dir/$binary" ] || [ "$(cat "$dir/.version" 2>/dev/null)" != "$version" ]; then
    echo "servers: unpacking $pkg $version into $dir"
    work=$(mktemp -d "$cache/.fetch.XXXXXX")
    # (As root apt warns that it cannot drop to its own user here: harmless.)
    if ! (cd "$work" && apt-get download -qq "$pkg=$version" 2>"$work/apt.err"); then
      cat "$work/apt.err"
      rm -rf "$work"
      exit 1
    fi
    rm -rf "$dir"
    dpkg-deb -x "$work"/*.deb "$dir"
    echo "$version" >"$dir/.version"
    rm -rf "$work"
  fi
  missing=$(ldd "$dir/$binary" | awk '/not found/ { print $1 }')
  if [ -n "$missing" ]; then
    echo "servers: $pkg needs libraries that are not installed: $missing"
    echo "servers: install the packages of scripts/deps/ftp.txt and download.txt (scripts/setup.sh)"
    exit 1
  fi
done
