#!/usr/bin/env bash
# Unpacks the FTP and web servers that the tests and benchmarks run into the
# project's cache folder (.cache/servers/, or $TARVO_SERVER_CACHE), from
# their Debian packages, without installing them: an installed vsftpd,
# pure-ftpd, proftpd or nginx would start a system service on ports 21 and
# 80, and Debian allows one FTP server package at a time.  The harness runs
# the binaries from the cache only (tests/servers/server_cache.py).
# The libraries they need come from scripts/deps/ftp.txt and download.txt;
# a missing one stops this script.
#   scripts/servers.sh          fetch what is missing or out of date
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cache=${TARVO_SERVER_CACHE:-$root/.cache/servers}
mkdir -p "$cache"

# packages (unpacked into one folder, named after the first)  binary inside
# them  further files whose libraries must be there
servers=(
  "vsftpd usr/sbin/vsftpd"
  "nginx usr/sbin/nginx"
  "pure-ftpd usr/sbin/pure-ftpd"
  "proftpd-core+proftpd-mod-crypto usr/sbin/proftpd usr/lib/proftpd/mod_tls.so"
)

candidate() {  # the version apt would install
  apt-cache show --no-all-versions "$1" 2>/dev/null | sed -n 's/^Version: //p' | head -1
}

updated=0
for entry in "${servers[@]}"; do
  read -r pkgs binary extra <<<"$entry"
  IFS=+ read -r -a packages <<<"$pkgs"
  pkg=${packages[0]}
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
  wanted=()
  for p in "${packages[@]}"; do
    v=$(candidate "$p")
    [ -n "$v" ] || { echo "servers: apt knows no package $p"; exit 1; }
    wanted+=("$p=$v")
  done
  if [ ! -x "$dir/$binary" ] || [ "$(cat "$dir/.version" 2>/dev/null)" != "${wanted[*]}" ]; then
    echo "servers: unpacking ${wanted[*]} into $dir"
    work=$(mktemp -d "$cache/.fetch.XXXXXX")
    # (As root apt warns that it cannot drop to its own user here: harmless.)
    if ! (cd "$work" && apt-get download -qq "${wanted[@]}" 2>"$work/apt.err"); then
      cat "$work/apt.err"
      rm -rf "$work"
      exit 1
    fi
    rm -rf "$dir"
    for deb in "$work"/*.deb; do dpkg-deb -x "$deb" "$dir"; done
    echo "${wanted[*]}" >"$dir/.version"
    rm -rf "$work"
  fi
  missing=$(for f in "$binary" $extra; do ldd "$dir/$f"; done | awk '/not found/ { print $1 }' | sort -u)
  if [ -n "$missing" ]; then
    echo "servers: $pkg needs libraries that are not installed: $missing"
    echo "servers: install the packages of scripts/deps/ftp.txt and download.txt (scripts/setup.sh)"
    exit 1
  fi
done
