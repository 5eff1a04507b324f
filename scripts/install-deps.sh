#!/bin/sh
# Installs the Debian packages the build, the tests (cups-daemon, cups-client and poppler-utils for
# the printing tests' own scheduler and the PDFs they check) and the source checks (clang-tidy,
# clang-format) need, only when one is missing, and the browser tests' npm packages (tests/web,
# from its lock file).
set -eu
cd "$(dirname "$0")/.."
PACKAGES="cmake ninja-build g++ clang libclang-rt-dev pkg-config libgtest-dev libgmock-dev libbenchmark-dev \
libncurses-dev libchafa-dev libglib2.0-dev libpng-dev libboost-dev console-data tmux whiptail dialog asciinema \
chromium-headless-shell groff-base man-db dpkg-dev file clang-tidy clang-format \
libcups2-dev libcairo2-dev fonts-dejavu-core cups-daemon cups-client poppler-utils procps less"
missing=""
for p in $PACKAGES; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
# Node may come from elsewhere than Debian, with its own npm: only a missing one is installed.
command -v node >/dev/null 2>&1 || missing="$missing nodejs"
command -v npm >/dev/null 2>&1 || missing="$missing npm"
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO=sudo
if [ -n "$missing" ]; then
  echo "installing:$missing"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends $missing
fi
want=$(sed -n 's/.*"playwright-core": "\(.*\)".*/\1/p' tests/web/package.json)
have=$(sed -n 's/^  "version": "\(.*\)".*/\1/p' tests/web/node_modules/playwright-core/package.json 2>/dev/null || true)
if [ "$want" != "$have" ]; then
  echo "installing: playwright-core $want (npm, tests/web)"
  (cd tests/web && npm ci --no-audit --no-fund --loglevel=error)
fi
