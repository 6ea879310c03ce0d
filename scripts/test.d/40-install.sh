#!/usr/bin/env bash
# The library as others get it:
#  1. installs into a staging prefix and checks what is there: the soname,
#     the exports at their symbol versions (TARVO_1 for the 22 of 1.0,
#     TARVO_1.1 for those of 1.1), the host's RUNPATH, a man page for every
#     export;
#  2. builds a small C host against that prefix only, once through
#     find_package(Tarvo) and once through pkg-config, and runs both;
#  3. checks the man pages render without warnings and that man finds the
#     page of an export, and that the HTML copies and the quoted outcome
#     lines are up to date;
#  4. builds the Debian packages and runs lintian --pedantic on them (no
#     error or warning may remain); checks what each holds and needs, that
#     the binaries are stripped and their debug files are in the -dbgsym
#     packages, the symbols file against the library, and the hardening of
#     the packaged binaries from the outside (scripts/lib/hardening.sh);
#     installs them, runs the host and finds a page and the debug files
#     from them, and removes them again;
#  5. builds the project inside a parent project (add_subdirectory): its
#     host links Tarvo::tarvo and no test of Tarvo is configured;
#  6. a project that takes Tarvo in with FetchContent installs its program:
#     the library is installed beside it and nothing else of Tarvo, and the
#     program runs from the prefix; with TARVO_INSTALL=ON the development
#     files come too, but no host and no tarvo(1) while the host is off.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
here="$root/scripts/test.d/install"
dir="$root/build-install"
stage="$dir/stage"
work=$(mktemp -d)
packages=(tarvo libtarvo-dev libtarvo1 libtarvo1-dbgsym tarvo-dbgsym)
installed=0
cleanup() {
  if [ $installed -eq 1 ]; then
    flock /tmp/apt.lock dpkg --purge "${packages[@]}" >/dev/null || echo "could not remove the packages"
  fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "install: $*"; exit 1; }
# The project's version, as CMake's project() names it.
version=$(sed -n 's/^project(tarvo VERSION \([0-9.]*\) .*/\1/p' "$root/CMakeLists.txt")
[ -n "$version" ] || fail "no version in CMakeLists.txt"
. "$root/scripts/lib/exports.sh"
. "$root/scripts/lib/hardening.sh"

echo "-- install into $stage"
rm -rf "$stage"
"$root/scripts/build.sh" "$dir" -DTARVO_BUILD_TESTS=OFF -DTARVO_BUILD_CLI=ON \
  -DCMAKE_INSTALL_PREFIX="$stage" >/dev/null
cmake --install "$dir" >/dev/null
lib="$stage/lib/libtarvo.so.$version"
for f in lib/libtarvo.so.$version lib/libtarvo.so.1 lib/libtarvo.so include/tarvo.h bin/tarvo \
  lib/cmake/Tarvo/TarvoConfig.cmake lib/cmake/Tarvo/TarvoConfigVersion.cmake \
  lib/cmake/Tarvo/TarvoTargets.cmake lib/pkgconfig/tarvo.pc share/man/man1/tarvo.1.gz \
  share/man/man3/tarvo.3.gz; do
  [ -e "$stage/$f" ] || fail "$f was not installed"
done
[ "$(readlink "$stage/lib/libtarvo.so.1")" = libtarvo.so.$version ] || fail "libtarvo.so.1 does not name libtarvo.so.$version"
soname=$(readelf -d "$lib" | sed -n 's/.*Library soname: \[\(.*\)\]/\1/p')
[ "$soname" = libtarvo.so.1 ] || fail "soname is '$soname'"
# Defined dynamic symbols of functions and objects, each at its version
# ("iConnect@@TARVO_1", "iRenameFile@@TARVO_1.1"): a name without one shows
# as it is.
readelf --dyn-syms -W "$lib" | awk '$7 != "UND" && $7 != "ABS" && ($4 == "FUNC" || $4 == "OBJECT") { print $8 }' |
  check_versioned_exports "$(basename "$lib")" >"$work/exports" ||
  { cat "$work/exports"; fail "the library's dynamic symbols are not the exports at their versions"; }
echo "soname $soname; $(cat "$work/exports")"
runpath=$(readelf -d "$stage/bin/tarvo" | sed -n 's/.*Library runpath: \[\(.*\)\]/\1/p')
[ "$runpath" = '$ORIGIN/../lib' ] || fail "the installed host's RUNPATH is '$runpath'"
(cd "$work" && "$stage/bin/tarvo" -c "open local; pwd") >"$work/stage-host.out"
grep -qx "$work" "$work/stage-host.out" || { cat "$work/stage-host.out"; fail "the staged host did not run"; }
echo "host RUNPATH $runpath, runs from the stage"
ls "$stage/share/man/man3" | sed -n 's/\.3\.gz$//p' | grep -vx tarvo |
  check_exports "pages in share/man/man3 besides tarvo.3" >"$work/pages" ||
  { cat "$work/pages"; fail "the section 3 pages are not one per export"; }
cat "$work/pages"

echo "-- C hosts against the stage"
mkdir -p "$work/files/sub"
printf 'hello\n' >"$work/files/a.txt"
/usr/bin/python3 -c 'import sys; sys.stdout.buffer.write(b"tarvo " * 5000)' >"$work/source.bin"
check_host() {  # check_host NAME PROGRAM
  local out="$work/$1.out"
  "$2" "$work/files" "$work/source.bin" "$work/$1.tvz" "$work/$1.restored" >"$out" ||
    { cat "$out"; fail "the $1 host failed"; }
  grep -qx "version: $version ($version)" "$out" || fail "$1 host: no version line"
  grep -qx "line: iConnect: Uspesno konektovanje na server." "$out" || fail "$1 host: no connect line"
  grep -qx "entry: a.txt 6" "$out" || fail "$1 host: a.txt not listed"
  grep -qx "entry: sub 0 folder" "$out" || fail "$1 host: sub not listed as a folder"
  grep -qx "line: iCompress: Datoteka je uspesno kompresovana." "$out" || fail "$1 host: no compress line"
  [ "$(head -c 8 "$work/$1.tvz")" = '**++DBM1' ] || fail "$1 host: the container has no signature"
  cmp -s "$work/source.bin" "$work/$1.restored" || fail "$1 host: the file did not come back"
  echo "$1 host: connected, listed, compressed $(stat -c %s "$work/source.bin") bytes into $(stat -c %s "$work/$1.tvz") and restored them"
}
cmake -S "$here" -B "$work/cmake-host" -G Ninja -DCMAKE_PREFIX_PATH="$stage" \
  -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF -DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF \
  -DCMAKE_FIND_USE_CMAKE_SYSTEM_PATH=OFF >"$work/cmake-host.log" || { cat "$work/cmake-host.log"; fail "find_package(Tarvo) failed"; }
grep -q "Tarvo $version from $stage/lib/cmake/Tarvo" "$work/cmake-host.log" || fail "Tarvo was not found in the stage"
cmake --build "$work/cmake-host" >/dev/null
check_host cmake "$work/cmake-host/host"
# Another major version is not the same library.
if cmake -S "$here" -B "$work/cmake-host-2" -G Ninja -DCMAKE_PREFIX_PATH="$stage" -DTARVO_WANT=2 \
  -DCMAKE_FIND_USE_CMAKE_SYSTEM_PATH=OFF >"$work/cmake-host-2.log" 2>&1; then
  fail "find_package(Tarvo 2) accepted version $version"
fi
grep -q 'with requested version "2"' "$work/cmake-host-2.log" ||
  { cat "$work/cmake-host-2.log"; fail "find_package(Tarvo 2) failed for another reason"; }
echo "find_package(Tarvo 2) refuses $version"
pc() { PKG_CONFIG_LIBDIR="$stage/lib/pkgconfig" PKG_CONFIG_PATH="" pkg-config "$@"; }
[ "$(pc --modversion tarvo)" = $version ] || fail "pkg-config gives no version $version"
# shellcheck disable=SC2046
cc -std=c11 -Wall -Wextra -pedantic -Werror -o "$work/pc-host" "$here/host.c" \
  $(pc --cflags --libs tarvo) -Wl,-rpath,"$(pc --variable=libdir tarvo)"
check_host pkg-config "$work/pc-host"

echo "-- reference pages"
pages=0
for page in "$stage"/share/man/man1/*.gz "$stage"/share/man/man3/*.gz; do
  zcat "$page" >"$work/page"
  warnings=$(groff -ww -man -Tutf8 -z "$work/page" 2>&1)
  [ -z "$warnings" ] || { echo "$warnings"; fail "$(basename "$page"): groff warns"; }
  mandoc -T lint -W error "$work/page" || fail "$(basename "$page"): mandoc finds errors"
  MANWIDTH=80 man -l "$page" >"$work/page.txt" 2>"$work/page.err"
  [ ! -s "$work/page.err" ] || { cat "$work/page.err"; fail "$(basename "$page"): man -l complains"; }
  # The NAME line that whatis and apropos read.
  lexgrog "$page" | grep -q ': "[A-Za-z0-9]* - ' || fail "$(basename "$page"): lexgrog reads no NAME line"
  case $(basename "$page") in
    tarvo.1.gz | tarvo.3.gz | iGetFile.3.gz) echo "$(basename "$page"): $(wc -l <"$work/page.txt") lines, no warnings" ;;
  esac
  pages=$((pages + 1))
done
echo "$pages pages render without a warning"
found=$(MANPATH="$stage/share/man" man -w 3 iGetFile)
[ "$found" = "$stage/share/man/man3/iGetFile.3.gz" ] || fail "man 3 iGetFile finds '$found'"
MANPATH="$stage/share/man" MANWIDTH=80 man 3 iGetFile 2>/dev/null >"$work/iGetFile.txt"
grep -q 'iGetFile - download a file in chunks' "$work/iGetFile.txt" || fail "man 3 iGetFile shows another page"
grep -qF '"iGetFile: Could not open the output file."' "$work/iGetFile.txt" ||
  fail "iGetFile(3) lacks its outcome lines"
echo "man 3 iGetFile: $found"
"$root/scripts/docs.sh" --check
/usr/bin/python3 "$root/scripts/check-reference.py"

echo "-- Debian packages"
"$root/scripts/build.sh" "$dir" -DCMAKE_INSTALL_PREFIX=/usr >/dev/null
rm -rf "$dir/packages"
(cd "$dir" && cpack -G DEB >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; fail "cpack failed"; }
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
deb() {  # the package file of PACKAGE (.deb, or .ddeb for a -dbgsym)
  local f
  for f in "$dir"/packages/"$1"_*.deb "$dir"/packages/"$1"_*.ddeb; do
    [ -e "$f" ] && echo "$f"
  done
  return 0
}
for p in "${packages[@]}"; do
  [ "$(deb "$p" | wc -l)" = 1 ] || fail "no single package file of $p: $(ls "$dir/packages")"
done
files=()
for p in "${packages[@]}"; do files+=("$(deb "$p")"); done
# lintian as root only says that it would rather not be.
lintian --pedantic --display-info --display-experimental --fail-on error,warning "${files[@]}" \
  >"$work/lintian.out" 2>"$work/lintian.err" || { cat "$work/lintian.out" "$work/lintian.err"; fail "lintian"; }
grep -v 'running with root privileges is not recommended' "$work/lintian.err" >&2 || true
! grep -E '^[EW]: ' "$work/lintian.out" || fail "lintian reports errors or warnings"
echo "lintian --pedantic on ${#files[@]} packages: $(grep -c '^[IPX]: ' "$work/lintian.out" || true) tags of the lower levels, no E or W"
contents() { dpkg-deb -c "$(deb "$1")" | awk '{ print $6 }' | sed 's|^\./|/|; s|/$||'; }
holds() {  # holds PACKAGE PATH...
  local pkg=$1 list
  shift
  list=$(contents "$pkg")
  for p in "$@"; do
    echo "$list" | grep -qx "$p" || fail "$pkg does not hold $p"
  done
}
lacks() {  # lacks PACKAGE REGEX
  ! contents "$1" | grep -E "$2" >/dev/null || fail "$1 holds $(contents "$1" | grep -E "$2" | head -1)"
}
holds libtarvo1 "/usr/lib/$multiarch/libtarvo.so.$version" "/usr/lib/$multiarch/libtarvo.so.1" \
  /usr/share/doc/libtarvo1/copyright /usr/share/doc/libtarvo1/changelog.Debian.gz
lacks libtarvo1 '\.so$|/include/|/bin/|/man/'
holds libtarvo-dev /usr/include/tarvo.h "/usr/lib/$multiarch/libtarvo.so" \
  "/usr/lib/$multiarch/cmake/Tarvo/TarvoConfig.cmake" "/usr/lib/$multiarch/cmake/Tarvo/TarvoConfigVersion.cmake" \
  "/usr/lib/$multiarch/cmake/Tarvo/TarvoTargets.cmake" "/usr/lib/$multiarch/pkgconfig/tarvo.pc" \
  /usr/share/man/man3/tarvo.3.gz /usr/share/man/man3/iConnect.3.gz /usr/share/man/man3/iGetFile.3.gz \
  /usr/share/doc/libtarvo-dev/copyright /usr/share/doc/libtarvo-dev/changelog.Debian.gz
lacks libtarvo-dev '\.so\.1|/bin/|man1'
holds tarvo /usr/bin/tarvo /usr/share/man/man1/tarvo.1.gz /usr/share/doc/tarvo/copyright \
  /usr/share/doc/tarvo/changelog.Debian.gz
lacks tarvo '/lib/|/include/|man3'
depends() { dpkg-deb -f "$(deb "$1")" Depends; }
depends libtarvo1 | grep -q 'libcurl4' || fail "libtarvo1 does not depend on libcurl4: $(depends libtarvo1)"
depends libtarvo-dev | grep -qF "libtarvo1 (= $version-1)" || fail "libtarvo-dev: $(depends libtarvo-dev)"
depends tarvo | grep -qF "libtarvo1 (>= $version-1)" || fail "tarvo: $(depends tarvo)"
for p in libtarvo1 libtarvo-dev tarvo; do echo "$p: $(contents $p | grep -vc '/$') paths; Depends: $(depends $p)"; done
# The copyright file in the machine-readable format; the changelog's newest
# entry is the package's version.
dpkg-deb --fsys-tarfile "$(deb libtarvo1)" | tar -xO ./usr/share/doc/libtarvo1/copyright >"$work/copyright"
head -1 "$work/copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
  fail "the copyright file is not in the machine-readable format"
dpkg-deb --fsys-tarfile "$(deb tarvo)" | tar -xO ./usr/share/doc/tarvo/changelog.Debian.gz | zcat | head -1 |
  grep -q "^tarvo ($(dpkg-deb -f "$(deb tarvo)" Version)) " || fail "the changelog's newest entry is not the package's version"

echo "-- the library package's control files"
mkdir -p "$work/control"
dpkg-deb -e "$(deb libtarvo1)" "$work/control"
[ "$(cat "$work/control/triggers")" = "activate-noawait ldconfig" ] || fail "libtarvo1's triggers: $(cat "$work/control/triggers")"
for script in preinst postinst prerm postrm; do
  [ ! -e "$work/control/$script" ] || fail "libtarvo1 has a $script: $(cat "$work/control/$script")"
done
grep -qxF "libtarvo 1 libtarvo1 (>= $version-1)" "$work/control/shlibs" || fail "libtarvo1's shlibs: $(cat "$work/control/shlibs")"
# The symbols file names exactly the library's exports at their versions
# (dpkg-gensymbols -c4 fails on any difference).
mkdir -p "$work/gensymbols/debian" "$work/gensymbols/pkg"
dpkg-deb -x "$(deb libtarvo1)" "$work/gensymbols/pkg"
printf 'Source: tarvo\n\nPackage: libtarvo1\nArchitecture: any\n' >"$work/gensymbols/debian/control"
(cd "$work/gensymbols" && dpkg-gensymbols -c4 -q -v$version -plibtarvo1 -Ppkg -I"$work/control/symbols" -O/dev/null) ||
  fail "the symbols file and the library's exports differ"
sed -n 's/^ \([A-Za-z_0-9]*\)@\(TARVO_1[.0-9]*\) .*/\1@@\2/p' "$work/control/symbols" |
  grep -vE '^(TARVO_1[.0-9]*)@@\1$' | check_versioned_exports "libtarvo1's symbols file"
echo "triggers: activate-noawait ldconfig, no maintainer scripts; symbols file as the library exports"

echo "-- stripped binaries, their debug files and their hardening"
grep -q -- '-Werror=format-security' "$dir/compile_commands.json" || fail "no -Werror=format-security"
commands=$(grep -c '"command":' "$dir/compile_commands.json")
for flag in -Wformat -Werror=format-security -fstack-clash-protection -fstack-protector-strong \
  -fcf-protection -D_FORTIFY_SOURCE=2; do
  [ "$(grep '"command":' "$dir/compile_commands.json" | grep -c -- " $flag ")" = "$commands" ] ||
    fail "not every compile command has $flag"
done
echo "every one of the $commands compile commands has the hardening flags"
for pair in libtarvo1:/usr/lib/$multiarch/libtarvo.so.$version:library:$dir/libtarvo.so.$version \
  tarvo:/usr/bin/tarvo:program:$dir/cli/tarvo; do
  IFS=: read -r pkg path kind built <<<"$pair"
  mkdir -p "$work/unpacked/$pkg" "$work/unpacked/$pkg-dbgsym"
  dpkg-deb -x "$(deb "$pkg")" "$work/unpacked/$pkg"
  dpkg-deb -x "$(deb "$pkg-dbgsym")" "$work/unpacked/$pkg-dbgsym"
  file="$work/unpacked/$pkg$path"
  sections=$(readelf -SW "$file")
  ! grep -qE ' \.(symtab|debug_[a-z]+|comment) ' <<<"$sections" || fail "$path is not stripped"
  ! grep -qaF "$root" "$file" || fail "$path names the build's folder $root"
  id=$(readelf -nW "$file" | sed -n 's/.*Build ID: //p')
  debug="$work/unpacked/$pkg-dbgsym/usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug"
  [ -f "$debug" ] || fail "$pkg-dbgsym has no debug file for build ID $id"
  readelf -SW "$debug" 2>/dev/null | grep -q ' \.debug_info ' || fail "$pkg-dbgsym's $(basename "$debug") holds no debug information"
  [ "$(dpkg-deb -f "$(deb "$pkg-dbgsym")" Depends)" = "$pkg (= $version-1)" ] || fail "$pkg-dbgsym's Depends"
  echo "$path: $(stat -c %s "$file") bytes (built: $(stat -c %s "$built")), debug file of $(stat -c %s "$debug") bytes in $pkg-dbgsym"
  check_hardening "$file" "$kind" || fail "$path is not hardened"
done

echo "-- the packages installed"
# Only this stage installs these packages: a copy left by an interrupted run goes first.
flock /tmp/apt.lock dpkg --purge "${packages[@]}" >/dev/null 2>&1 || true
installed=1
flock /tmp/apt.lock dpkg -i "${files[@]}" >"$work/dpkg.log" 2>&1 ||
  { cat "$work/dpkg.log"; fail "dpkg -i failed"; }
[ -z "$(readelf -d /usr/bin/tarvo | grep -i 'runpath\|rpath' || true)" ] || fail "/usr/bin/tarvo has a RUNPATH"
(cd "$work" && /usr/bin/tarvo -c "open local; pwd") >"$work/deb-host.out" 2>&1 || { cat "$work/deb-host.out"; fail "the installed host failed"; }
grep -q "^iConnect: Uspesno konektovanje na server\. -- " "$work/deb-host.out" || { cat "$work/deb-host.out"; fail "the installed host did not connect"; }
grep -qx "$work" "$work/deb-host.out" || { cat "$work/deb-host.out"; fail "the installed host showed no folder"; }
[ "$(pkg-config --modversion tarvo)" = $version ] || fail "the installed tarvo.pc is not found"
echo "installed: /usr/bin/tarvo -c \"open local; pwd\" runs ($(ldd /usr/bin/tarvo | grep -o '=> [^ ]*libtarvo[^ ]*'))"
[ "$(man -w 3 iGetFile)" = /usr/share/man/man3/iGetFile.3.gz ] || fail "man 3 iGetFile finds '$(man -w 3 iGetFile)'"
id=$(readelf -nW /usr/lib/$multiarch/libtarvo.so.$version | sed -n 's/.*Build ID: //p')
[ -f "/usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug" ] || fail "no debug file for the installed library"
echo "installed: man 3 iGetFile finds its page; /usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug"
flock /tmp/apt.lock dpkg --purge "${packages[@]}" >/dev/null
installed=0
! dpkg-query -W "${packages[@]}" >/dev/null 2>&1 || fail "the packages are still known to dpkg"
echo "purged again: the machine is as it was"

echo "-- inside a parent project"
cmake -S "$here/parent" -B "$work/parent" -G Ninja -DTARVO_SOURCE_DIR="$root" >/dev/null
cmake --build "$work/parent" -j "$(nproc)" --target host >/dev/null
check_host parent "$work/parent/host"
tests=$(ctest --test-dir "$work/parent" -N | sed -n 's/^Total Tests: //p')
[ "$tests" = 0 ] || fail "the parent project has $tests tests of Tarvo"
[ ! -d "$work/parent/tarvo/tests" ] || fail "the tests folder was configured in the parent project"
grep -q '^TARVO_BUILD_TESTS:BOOL=OFF' "$work/parent/CMakeCache.txt" || fail "TARVO_BUILD_TESTS is not off"
echo "parent project: host linked with Tarvo::tarvo, no tests configured"

echo "-- a FetchContent consumer installs its program"
cmake -S "$here/consumer" -B "$work/consumer" -G Ninja -DTARVO_SOURCE_DIR="$root" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$work/consumer" -j "$(nproc)" >/dev/null
installed_files() { (cd "$1" && find . ! -type d | sed 's|^\./||' | sort | tr '\n' ' '); }
cmake --install "$work/consumer" --prefix "$work/consumer-prefix" >/dev/null
got=$(installed_files "$work/consumer-prefix")
[ "$got" = "bin/host lib/libtarvo.so.1 lib/libtarvo.so.$version " ] || fail "the consumer's prefix holds: $got"
check_host consumer "$work/consumer-prefix/bin/host"
echo "consumer prefix: $got"
# Asked for, the development files come too; the host and tarvo(1) only
# with the host.
cmake -S "$here/consumer" -B "$work/consumer" -DTARVO_INSTALL=ON >/dev/null
cmake --build "$work/consumer" -j "$(nproc)" >/dev/null
cmake --install "$work/consumer" --prefix "$work/consumer-full" >/dev/null
got=$(installed_files "$work/consumer-full")
for f in bin/host lib/libtarvo.so.1 lib/libtarvo.so include/tarvo.h lib/cmake/Tarvo/TarvoConfig.cmake \
  lib/pkgconfig/tarvo.pc share/man/man3/tarvo.3.gz share/man/man3/iGetFile.3.gz; do
  [[ " $got " == *" $f "* ]] || fail "with TARVO_INSTALL=ON the consumer's prefix lacks $f"
done
for f in bin/tarvo share/man/man1/tarvo.1.gz; do
  [[ " $got " != *" $f "* ]] || fail "with TARVO_INSTALL=ON and no host the consumer's prefix holds $f"
done
echo "with TARVO_INSTALL=ON: $(echo $got | wc -w) files, the development files among them, no host or tarvo(1)"
echo "-- install stage passed"
