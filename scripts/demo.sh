#!/usr/bin/env bash
# Sets up, builds, and runs the tarvo host on a short local-mode session in a
# scratch folder.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh" base
BUILD_TARGET=tarvo_cli "$root/scripts/build.sh" "$root/build"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
printf 'Tarvo moves files in chunks.\n%.0s' $(seq 1 200) > notes.txt
"$root/build/cli/tarvo" -c "open local; mkdir inbox; put notes.txt inbox/notes.txt; cd inbox; pwd; ls; get notes.txt copy.txt; ls *.txt; rm notes.txt; ls; close"
