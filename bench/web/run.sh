#!/bin/sh
# The web console against the terminal console, in the same run: key press to the changed
# picture and the bytes it took, for highlight-bar moves in the demo site's main menu.
# Build first (scripts/test.sh); run from anywhere.
set -eu
cd "$(dirname "$0")/../.."
site=build/demo/site
web=$(node bench/web/web_bench.mjs build/bin/pchost "$site")
term=$(build/bin/host_bench "$site" | sed -n 's/.*direct *colours, TERM=xterm-256color: key to frame median \([0-9]*\) us, bytes per bar move median \([0-9]*\) .*/\1 \2/p')
node -e '
const w = JSON.parse(process.argv[1]);
const [tus, tbytes] = process.argv[2].split(" ").map(Number);
const tms = tus / 1000;
console.log("web console, headless Chromium: key to changed canvas median " + w.latency_ms.toFixed(2) +
  " ms, bytes per bar move median " + w.bytes_median + " max " + w.bytes_max + " (" + w.moves +
  " moves); first picture (the logo) " + w.first_picture_bytes + " bytes");
if (w.wire_per_move !== null)
  console.log("  on the wire, compressed, TCP payload: page and first picture " + w.wire_first_picture +
    " bytes, per bar move " + w.wire_per_move + " bytes");
console.log("terminal console, pseudo-terminal, direct colours: key to frame median " + tms.toFixed(2) +
  " ms, bytes per bar move median " + tbytes);
console.log("ratio web/terminal: time " + (w.latency_ms / tms).toFixed(1) + ", bytes " +
  (w.bytes_median / tbytes).toFixed(2));
' "$web" "$term"
