#!/bin/sh
# The manual pages render without a warning, and each names every option its program's
# --help lists. Usage: man_test.sh MAN-FOLDER BIN-FOLDER
set -eu
man=$1 bin=$2
status=0
for page in "$man"/*.[15]; do
  for check in "groff -man -ww -z $page" "man --warnings -l $page"; do
    out=$($check 2>&1 >/dev/null) || { echo "$check failed"; status=1; }
    [ -z "$out" ] || { echo "$check:"; echo "$out"; status=1; }
  done
done
for program in pchost idtool pictool; do
  help=$("$bin/$program" --help) || { echo "$program --help failed"; status=1; }
  for option in $(printf '%s\n' "$help" | grep -o -- '--[a-z][a-z-]*' | sort -u); do
    roff=$(printf '%s' "$option" | sed 's/-/\\-/g')
    grep -qF -- "$roff" "$man/$program.1" || { echo "$program.1 does not name $option"; status=1; }
  done
done
exit $status
