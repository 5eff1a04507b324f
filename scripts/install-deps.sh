#!/bin/sh
# Installs what is missing of what a set of work needs, and nothing else.
# Usage: scripts/install-deps.sh [demo|all]   (default all)
#   demo  building the programs and running the demo: the compiler, CMake and the libraries
#         (cups, and cairo with fontconfig, for printing, dejavu for its PDFs, console-data
#         for screenshots, libvterm and utf8proc for Linux programs on the PC's screen,
#         libsodium for the site's passwords, the journal's header of libsystemd)
#   all   that, and what the tests, the benchmarks and the source checks need: GoogleTest,
#         clang and its sanitizer run-time, tmux and the peers (whiptail, dialog), asciinema,
#         Chromium with node and the browser tests' npm packages (tests/web, from its lock
#         file), the printing tests' own scheduler and PDF reader, groff and man-db for the
#         manual pages, dpkg-dev for the package, clang-tidy and clang-format, and systemd for
#         systemd-socket-activate (the session server started as its user unit starts it)
# --print SET lists the Debian packages of SET and installs nothing.
set -eu
cd "$(dirname "$0")/.."
DEMO="cmake ninja-build g++ pkg-config libncurses-dev libchafa-dev libglib2.0-dev libpng-dev \
libboost-dev libcups2-dev libcairo2-dev libfontconfig-dev libvterm-dev libutf8proc-dev \
fonts-dejavu-core console-data libsodium-dev libsystemd-dev"
TESTS="clang libclang-rt-dev libgtest-dev libgmock-dev libbenchmark-dev tmux whiptail dialog \
asciinema chromium-headless-shell groff-base man-db dpkg-dev file clang-tidy clang-format \
cups-daemon cups-client poppler-utils procps less systemd openssh-server openssh-client nginx \
openssl"
print=""
if [ "${1:-}" = "--print" ]; then
  print=1
  shift
fi
case "${1:-all}" in
  demo) PACKAGES=$DEMO ;;
  all) PACKAGES="$DEMO $TESTS" ;;
  *) echo "usage: scripts/install-deps.sh [--print] [demo|all]" >&2; exit 2 ;;
esac
if [ -n "$print" ]; then
  echo $PACKAGES | tr ' ' '\n'
  exit 0
fi
missing=""
for p in $PACKAGES; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
if [ "${1:-all}" = all ]; then
  # Node may come from elsewhere than Debian, with its own npm: only a missing one is installed.
  command -v node >/dev/null 2>&1 || missing="$missing nodejs"
  command -v npm >/dev/null 2>&1 || missing="$missing npm"
fi
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO=sudo
if [ -n "$missing" ]; then
  echo "installing:$missing"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends $missing
fi
[ "${1:-all}" = all ] || exit 0
want=$(sed -n 's/.*"playwright-core": "\(.*\)".*/\1/p' tests/web/package.json)
have=$(sed -n 's/^  "version": "\(.*\)".*/\1/p' tests/web/node_modules/playwright-core/package.json 2>/dev/null || true)
if [ "$want" != "$have" ]; then
  echo "installing: playwright-core $want (npm, tests/web)"
  (cd tests/web && npm ci --no-audit --no-fund --loglevel=error)
fi
