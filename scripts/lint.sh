#!/bin/sh
# Runs clang-tidy with the checks of .clang-tidy (every warning an error) over every source of
# the default build, in parallel, and fails on any warning. Usage: scripts/lint.sh [jobs]
set -eu
cd "$(dirname "$0")/.."
jobs="${1:-$(nproc)}"
scripts/install-deps.sh
# The compile database lists every source with its flags; configuring also makes the
# generated headers the sources include.
[ -f build/compile_commands.json ] || cmake --preset default >/dev/null
# Warnings from the project's own headers count, those of build/ and the system's do not.
root=$(pwd | sed 's/[].[^$*+?(){}|\\]/\\&/g')
dirs=$(git ls-files '*.h' '*.cpp' | cut -d/ -f1 | grep -v '^build$' | sort -u | paste -sd'|' -)
log=$(mktemp)
trap 'rm -f "$log"' EXIT
if run-clang-tidy -quiet -p build -j "$jobs" -header-filter="^$root/($dirs)/" \
  "^$root/($dirs)/" >"$log" 2>&1; then
  echo "lint: clang-tidy found nothing in $(grep -c '"file":' build/compile_commands.json) sources"
else
  # Each finding once (a header's is reported by every source that includes it).
  sed 's/\x1b\[[0-9;]*m//g' "$log" | grep -E ': (warning|error): ' | sort -u >&2 ||
    sed 's/\x1b\[[0-9;]*m//g' "$log" >&2
  echo "lint: clang-tidy failed; the checks and why some are left out: .clang-tidy" >&2
  exit 1
fi
