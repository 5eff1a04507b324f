#!/bin/sh
# `cmake --install` on a build that lacks some of what it installs (as after scripts/demo.sh,
# which builds the demo's targets only) builds it first, then installs the whole tree.
# Usage: install_test.sh BUILD-FOLDER
set -u
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
rm -f "$build/man/pchost.1.gz"  # made by the build, so made again by the install
if ! cmake --install "$build" --prefix "$prefix" >"$prefix.log" 2>&1; then
  echo "cmake --install failed:"; tail -20 "$prefix.log"; rm -f "$prefix.log"; exit 1
fi
rm -f "$prefix.log"
status=0
for f in bin/pchost bin/idtool bin/pictool libexec/pcsuite/start libexec/pcsuite/scrbuf \
         share/man/man1/pchost.1.gz share/man/man5/pcsuite-site.5.gz share/man/man5/pcsuite-users.5.gz share/pcsuite/demo/CONTROL.FIL; do
  [ -s "$prefix/$f" ] || { echo "not installed: $f"; status=1; }
done
exit $status
