#!/bin/sh
# The manual pages render without a warning (what they name is man_pages_tests' to check).
# Usage: man_test.sh MAN-FOLDER
set -eu
man=$1
status=0
for page in "$man"/*.[15]; do
  for check in "groff -man -ww -z $page" "man --warnings -l $page"; do
    out=$($check 2>&1 >/dev/null) || { echo "$check failed"; status=1; }
    [ -z "$out" ] || { echo "$check:"; echo "$out"; status=1; }
  done
done
exit $status
