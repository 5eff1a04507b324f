#!/bin/sh
# Builds the suite and prints the report against whiptail and dialog (Debian packages
# whiptail, dialog and tmux).   bench/peers/run.sh [--runs N]
set -eu
cd "$(dirname "$0")/../.."
build="${PCSUITE_BUILD:-build}"
cmake --preset default -B "$build" >/dev/null
cmake --build "$build" --target peers
exec "$build/bin/peers" "$@"
