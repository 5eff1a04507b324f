#!/bin/sh
# Builds everything and runs every test. Usage: scripts/test.sh [preset]   (default, asan)
set -eu
cd "$(dirname "$0")/.."
preset="${1:-default}"
scripts/install-deps.sh
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset"
ctest --preset "$preset"
