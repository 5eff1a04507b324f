#!/bin/sh
# What scripts/install-deps.sh installs: the demo's set is part of the whole one and builds
# without the tests' libraries, and it leaves the browser tests' npm packages alone.
# Usage: deps_test.sh SOURCE-FOLDER
set -u
src=$1
status=0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
all=$("$src/scripts/install-deps.sh" --print all) || { echo "--print all failed"; status=1; }
demo=$("$src/scripts/install-deps.sh" --print demo) || { echo "--print demo failed"; status=1; }
for p in $demo; do
  printf '%s\n' "$all" | grep -qx -- "$p" || { echo "demo's $p is not in the whole set"; status=1; }
done
for p in libgtest-dev chromium-headless-shell tmux; do
  printf '%s\n' "$demo" | grep -qx -- "$p" && { echo "the demo installs $p, which only the tests use"; status=1; }
done
grep -q '^scripts/install-deps.sh demo$' "$src/scripts/demo.sh" || { echo "scripts/demo.sh installs more than the demo's set"; status=1; }

# The demo's set on a checkout whose browser tests have no packages yet: nothing of npm runs.
mkdir -p "$work/tree/scripts" "$work/tree/tests/web"
cp "$src/scripts/install-deps.sh" "$work/tree/scripts/"
cp "$src/tests/web/package.json" "$src/tests/web/package-lock.json" "$work/tree/tests/web/"
"$work/tree/scripts/install-deps.sh" demo >"$work/out" 2>&1 || { echo "install-deps.sh demo failed:"; cat "$work/out"; status=1; }
[ ! -e "$work/tree/tests/web/node_modules" ] || { echo "install-deps.sh demo installed the npm packages"; status=1; }

# What the demo's set leaves out of the build (GoogleTest; node with it) is not needed to
# configure it: the tests are left out, with a warning.
cmake -S "$src" -B "$work/build" -G Ninja -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON >"$work/cmake" 2>&1 ||
  { echo "configuring without GoogleTest failed:"; tail -20 "$work/cmake"; status=1; }
grep -q 'GoogleTest is missing' "$work/cmake" || { echo "no warning that the tests are left out"; status=1; }
exit $status
