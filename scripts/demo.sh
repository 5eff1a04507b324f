#!/bin/sh
# Builds what the demo needs (pchost, scrbuf, the launcher, the site) and boots the demo site
# in this terminal.
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh demo
cmake --preset default >/dev/null
cmake --build --preset default --target demo
exec build/bin/pchost --demo --prompt "$@"
