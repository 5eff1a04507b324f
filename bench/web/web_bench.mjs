// The web console in Debian's headless Chromium: key press in the page to the changed canvas,
// and the bytes of that frame, for highlight-bar moves in the launcher's main menu.
//   node web_bench.mjs PCHOST SITE
import { spawn, execSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { chromium } from '../../tests/web/node_modules/playwright-core/index.mjs';

const [pchost, site] = process.argv.slice(2);
const browserPath = ['/usr/bin/chromium-headless-shell', '/usr/bin/chromium'].find(existsSync);
const host = spawn(pchost, ['--headless', '--drive', `C:=${site}`, '--web', '0'],
                   { stdio: ['pipe', 'ignore', 'pipe'] });
const url = await new Promise((resolve) => {
  let err = '';
  host.stderr.on('data', (d) => {
    err += d;
    const m = err.match(/in a browser: (\S+)/);
    if (m) resolve(m[1]);
  });
});
const browser = await chromium.launch({
  executablePath: browserPath,
  args: ['--disable-gpu', '--disable-background-networking', '--disable-component-update',
         '--disable-sync', '--no-first-run'],
});
const port = new URL(url).port;
// Bytes pchost's sockets on the port have had acknowledged (what went over the wire, the
// WebSocket's compression included); null without ss.
function wire() {
  try {
    const out = execSync(`ss -tinH state established '( sport = :${port} )'`).toString();
    return [...out.matchAll(/bytes_acked:(\d+)/g)].reduce((n, m) => n + Number(m[1]), 0);
  } catch {
    return null;
  }
}
const page = await browser.newPage();
const wire0 = wire();
await page.goto(url + '#steady');
await page.waitForFunction(() => document.getElementById('screen').dataset.mode === '16');
await new Promise((r) => setTimeout(r, 300));
const first = await page.evaluate(() => window.pcStats.bytes);
const wireLogo = wire();
await page.keyboard.press('Enter');
await page.waitForFunction(() => document.getElementById('text').textContent.includes('MAIN MENU'));
await new Promise((r) => setTimeout(r, 300));

const latencies = [], bytes = [];
const wireMoves0 = wire();
for (let i = 0; i < 80; i++) {
  const before = await page.evaluate(() => ({ ...window.pcStats }));
  await page.keyboard.press(i % 8 < 4 ? 'ArrowDown' : 'ArrowUp');
  const ok = await page.waitForFunction((n) => window.pcStats.frames > n, before.frames,
                                        { timeout: 2000 }).then(() => true, () => false);
  if (!ok) continue;  // the bar was at the end of the list
  await new Promise((r) => setTimeout(r, 30));  // a frame that came in parts is all here
  const after = await page.evaluate(() => ({ ...window.pcStats }));
  latencies.push(after.frameAt - after.keyAt);
  bytes.push(after.bytes - before.bytes);
}
const wireMoves = wire();
const median = (a) => { const s = [...a].sort((x, y) => x - y); return s.length ? s[s.length >> 1] : 0; };
console.log(JSON.stringify({
  moves: latencies.length,
  latency_ms: median(latencies),
  bytes_median: median(bytes),
  bytes_max: Math.max(...bytes),
  first_picture_bytes: first,
  wire_first_picture: wireLogo === null ? null : wireLogo - wire0,
  wire_per_move: wireMoves === null ? null : Math.round((wireMoves - wireMoves0) / latencies.length),
}));
await browser.close();
host.kill('SIGTERM');
