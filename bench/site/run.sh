#!/bin/sh
# Builds the suite and runs a crowd on one pchost serve: 100 people unless told otherwise.
#   bench/site/run.sh [--people N] [--entries N] [--pace MS] [--idle SECONDS]
set -eu
cd "$(dirname "$0")/../.."
build="${PCSUITE_BUILD:-build}"
cmake --preset default -B "$build" >/dev/null
cmake --build "$build" --target site_bench
exec "$build/bin/site_bench" "$@"
