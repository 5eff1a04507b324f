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
         share/man/man1/pchost.1.gz share/man/man5/pcsuite-site.5.gz share/man/man5/pcsuite-users.5.gz share/pcsuite/demo/CONTROL.FIL \
         lib/systemd/system/pcsuite-site.service lib/sysusers.d/pcsuite.conf; do
  [ -s "$prefix/$f" ] || { echo "not installed: $f"; status=1; }
done
# The site server's unit names the installed pchost, is a unit systemd takes, and keeps its
# hardening (systemd-analyze's exposure, 0 to 100, at most 20: "OK").
unit=$prefix/lib/systemd/system/pcsuite-site.service
grep -q "^ExecStart=$prefix/bin/pchost serve " "$unit" || { echo "the unit starts no installed pchost"; status=1; }
if command -v systemd-analyze >/dev/null; then
  systemd-analyze verify --man=no "$unit" || { echo "systemd-analyze verify refused the unit"; status=1; }
  systemd-analyze security --offline=yes --threshold=20 "$unit" >/dev/null ||
    { echo "the unit's exposure is above 2.0:"; systemd-analyze security --offline=yes "$unit" | tail -3; status=1; }
fi
exit $status
