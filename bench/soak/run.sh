#!/bin/sh
# Builds the suite and runs the soak: 20 minutes unless told otherwise.
#   bench/soak/run.sh [--minutes N | --seconds N] [--show]
set -eu
cd "$(dirname "$0")/../.."
build="${PCSUITE_BUILD:-build}"
cmake --preset default -B "$build" >/dev/null
cmake --build "$build" --target soak
exec "$build/bin/soak" "$@"
