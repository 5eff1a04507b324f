#!/bin/sh
# Builds everything and boots the demo site in this terminal.
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default
exec build/bin/pchost --drive "C:=build/demo/site" --prompt "$@"
