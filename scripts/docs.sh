#!/usr/bin/env bash
# The reference pages for readers without man: docs/reference/NAME.SECTION.html
# from docs/man/NAME.SECTION.scd (scdoc, then mandoc -T html), and one page
# per export (docs/reference/iGetFile.3.html and the others), cut out of
# tarvo.3.scd by cmake/export_pages.awk as the build does for the man pages.
# The scdoc files are the only source; the HTML is committed so that it can
# be read on the web and goes into the Windows archive.
#   scripts/docs.sh           write the pages
#   scripts/docs.sh --check   fail when a committed page is out of date,
#                             missing, or left over from an export no more
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
check=0
[ "${1:-}" = "--check" ] && check=1
out="$root/docs/reference"
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The pages carry the date of the release they describe, not of the day they
# were written out, so the check gives the same answer on any day.
export SOURCE_DATE_EPOCH=$(date -u -d 2027-01-04 +%s)
mkdir -p "$work/exports"
awk -v outdir="$work/exports" -f "$root/cmake/export_pages.awk" "$root/docs/man/tarvo.3.scd"
status=0
wanted=()
for source in "$root"/docs/man/*.scd "$work"/exports/*.scd; do
  page=$(basename "$source" .scd)
  wanted+=("$page.html")
  scdoc <"$source" >"$work/$page"
  mandoc -T html -O man=%N.%S.html "$work/$page" >"$work/$page.html"
  if [ $check -eq 1 ]; then
    if ! cmp -s "$work/$page.html" "$out/$page.html"; then
      echo "docs/reference/$page.html is out of date: run scripts/docs.sh"
      status=1
    fi
  else
    cp "$work/$page.html" "$out/$page.html"
  fi
done
for html in "$out"/*.html; do
  name=$(basename "$html")
  if ! printf '%s\n' "${wanted[@]}" | grep -qxF "$name"; then
    if [ $check -eq 1 ]; then
      echo "docs/reference/$name belongs to no page: run scripts/docs.sh"
      status=1
    else
      rm "$html"
    fi
  fi
done
[ $check -eq 1 ] || echo "wrote ${#wanted[@]} pages into docs/reference"
exit $status
