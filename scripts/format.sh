#!/bin/sh
# Formats every tracked C and C++ source and header with clang-format and .clang-format, in
# place. Usage: scripts/format.sh [--check]   (--check: lists the files that differ, changes
# nothing, and fails when there is one)
set -eu
cd "$(dirname "$0")/.."
command -v clang-format >/dev/null 2>&1 || scripts/install-deps.sh
files=$(git ls-files '*.c' '*.cc' '*.cpp' '*.h' '*.hpp')
if [ "${1:-}" = "--check" ]; then
  differ=0
  for f in $files; do
    if ! clang-format --style=file "$f" | cmp -s - "$f"; then
      echo "$f"
      differ=1
    fi
  done
  [ "$differ" -eq 0 ] || echo "format: these files differ from .clang-format; scripts/format.sh formats them" >&2
  exit "$differ"
elif [ $# -gt 0 ]; then
  echo "usage: scripts/format.sh [--check]" >&2
  exit 2
fi
printf '%s\n' $files | xargs -P "$(nproc)" -n 16 clang-format --style=file -i
