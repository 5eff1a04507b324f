// The web console in a real browser: Debian's headless Chromium driven by playwright-core.
// PCHOST and PCSUITE_DEMO_SITE name the program and the site (ctest sets them).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import http from 'node:http';
import { existsSync } from 'node:fs';
import { chromium } from 'playwright-core';

const PCHOST = process.env.PCHOST;
const SITE = process.env.PCSUITE_DEMO_SITE;
const BROWSER = ['/usr/bin/chromium-headless-shell', '/usr/bin/chromium'].find(existsSync);

let host, browser, control, watch;

// pchost serving the demo site on a port the kernel picks, with these command lines; the
// URLs it prints.
function startPchost(commands = [], options = []) {
  const p = spawn(PCHOST, ['--headless', '--drive', `C:=${SITE}`, ...options, '--web', '0', ...commands],
                  { stdio: ['pipe', 'ignore', 'pipe'] });
  return new Promise((resolve, reject) => {
    let err = '';
    p.stderr.on('data', (d) => {
      err += d;
      const c = err.match(/in a browser: (\S+)/), w = err.match(/watch only: (\S+)/);
      if (c && w) resolve({ process: p, control: c[1], watch: w[1] });
    });
    p.on('exit', (code) => reject(new Error(`pchost ended (${code}): ${err}`)));
  });
}

before(async () => {
  host = await startPchost();
  ({ control, watch } = host);
  browser = await chromium.launch({
    executablePath: BROWSER,
    args: ['--disable-gpu', '--disable-background-networking', '--disable-component-update',
           '--disable-sync', '--no-first-run'],
  });
});

after(async () => {
  await browser?.close();
  host?.process.kill('SIGTERM');
});

const screenText = (page) => page.evaluate(() => document.getElementById('text').textContent);
const waitText = (page, s) => page.waitForFunction(
  (t) => document.getElementById('text').textContent.includes(t), s, { timeout: 10000 });

// Pixels of the canvas that differ from pchost's own screenshot of this moment; -1 for a
// size that differs. The screen is still (a program waits), but the last frame may be on its
// way: looked at again for a while before a difference counts.
async function differences(page) {
  return page.evaluate(async () => {
    const token = new URLSearchParams(location.search).get('t');
    const canvas = document.getElementById('screen');
    let diff = -1;
    for (let tries = 0; tries < 40; tries++) {
      const img = new Image();
      img.src = 'screen.png?t=' + token + '&n=' + tries;
      await img.decode();
      if (img.width === canvas.width && img.height === canvas.height) {
        const c = document.createElement('canvas');
        c.width = img.width;
        c.height = img.height;
        const cx = c.getContext('2d');
        cx.drawImage(img, 0, 0);
        const want = cx.getImageData(0, 0, c.width, c.height).data;
        const got = canvas.getContext('2d').getImageData(0, 0, c.width, c.height).data;
        diff = 0;
        for (let i = 0; i < want.length; i += 4)
          if (want[i] !== got[i] || want[i + 1] !== got[i + 1] || want[i + 2] !== got[i + 2]) diff++;
        if (diff === 0) return 0;
      }
      await new Promise((r) => setTimeout(r, 50));
    }
    return diff;
  });
}

test('the logo, the MAIN MENU and a module, pixel for pixel as the screenshot', async () => {
  const page = await browser.newPage();
  await page.goto(control + '#steady');
  await page.waitForFunction(() => document.getElementById('screen').dataset.mode === '16',
                             null, { timeout: 10000 });  // the EGA logo
  assert.equal(await differences(page), 0, 'logo');
  await page.keyboard.press('Enter');
  await waitText(page, 'MAIN MENU');
  assert.equal(await differences(page), 0, 'main menu');
  assert.match(await page.textContent('#state'), /Typing to the PC/);
  // The menu polls the keyboard all the time; a screen that stays the same sends nothing.
  const still = await page.evaluate(() => ({ ...window.pcStats }));
  await new Promise((r) => setTimeout(r, 500));
  const later = await page.evaluate(() => ({ ...window.pcStats }));
  assert.equal(later.frames, still.frames, 'frames while nothing changed');
  assert.equal(later.bytes, still.bytes, 'bytes while nothing changed');
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('Enter');
  await waitText(page, 'NOTES');
  assert.equal(await differences(page), 0, 'module screen');
  await page.keyboard.press('Enter');  // back to the menu for the next test
  await waitText(page, 'MAIN MENU');
  await page.close();
});

test('a watching page sees the same frames and cannot type', async () => {
  const typer = await browser.newPage();
  const watcher = await browser.newPage();
  await typer.goto(control + '#steady');
  await watcher.goto(watch + '#steady');
  await waitText(watcher, 'MAIN MENU');
  await watcher.waitForFunction(() => /Watching only/.test(document.getElementById('state').textContent));
  const before = await screenText(typer);
  await watcher.keyboard.press('ArrowDown');
  await watcher.keyboard.press('Enter');
  await new Promise((r) => setTimeout(r, 300));
  assert.equal(await screenText(typer), before, 'the watch-only page typed');
  // A second page that may type holds the keyboard only once it takes it.
  const second = await browser.newPage();
  await second.goto(control + '#steady');
  await second.waitForFunction(() => !document.getElementById('take').hidden);
  await second.click('#take');
  await second.waitForFunction(() => /Typing/.test(document.getElementById('state').textContent));
  await typer.waitForFunction(() => /Another page/.test(document.getElementById('state').textContent));
  await second.keyboard.press('F1');
  await waitText(watcher, 'Previous Option');  // the help panel, seen by the watcher too
  assert.equal(await differences(watcher), 0);
  await second.keyboard.press('F1');
  await watcher.waitForFunction(
    () => !document.getElementById('text').textContent.includes('Previous Option'));
  assert.equal(await differences(watcher), 0);
  for (const p of [typer, watcher, second]) await p.close();
});

test('the mouse: a click moves the bar under the pointer, a click on the bar starts the module', async () => {
  const page = await browser.newPage();
  await page.goto(control + '#steady');
  await waitText(page, 'MAIN MENU');
  const lines = (await screenText(page)).split('\n');
  const row = lines.findIndex((l) => l.includes('Notes'));
  const col = lines[row].indexOf('Notes') + 2;
  const box = await page.locator('#screen').boundingBox();
  const x = box.x + (col + 0.5) * box.width / 80, y = box.y + (row + 0.5) * box.height / 25;
  await page.mouse.click(x, y);
  // The bar moved there; the pointer is the one cell (8 x 16 pixels) the screenshot lacks.
  await page.waitForFunction(() => /Typing to the PC/.test(document.getElementById('state').textContent));
  assert.equal(await differences(page), 128, 'the pointer');
  await page.mouse.click(x, y);
  await waitText(page, 'NOTES');
  assert.equal(await differences(page), 0, 'no pointer over a module that never asked for it');
  await page.keyboard.press('Enter');
  await waitText(page, 'MAIN MENU');
  await page.close();
});

// A request of our own, headers as given; resolves with the status (101 for an upgrade).
function request(url, headers = {}) {
  return new Promise((resolve, reject) => {
    const req = http.request(url, { headers });
    req.on('upgrade', (res, socket) => { socket.destroy(); resolve(res.statusCode); });
    req.on('response', (res) => { res.resume(); resolve(res.statusCode); });
    req.on('error', reject);
    req.end();
  });
}

test('no token, a wrong token, a foreign Origin and a foreign Host are refused', async () => {
  const u = new URL(control);
  const base = `${u.protocol}//${u.host}`;
  const token = u.searchParams.get('t');
  const wrong = token.replace(/^./, (c) => (c === '0' ? '1' : '0'));
  const upgrade = (extra = {}) => ({
    Connection: 'Upgrade', Upgrade: 'websocket', 'Sec-WebSocket-Version': '13',
    'Sec-WebSocket-Key': 'dGhlIHNhbXBsZSBub25jZQ==', Origin: base, ...extra,
  });
  const cases = [
    ['page with its token', `${base}/?t=${token}`, {}, 200],
    ['page without a token', `${base}/`, {}, 403],
    ['page with a wrong token', `${base}/?t=${wrong}`, {}, 403],
    ['page with a shorter token', `${base}/?t=${token.slice(0, 31)}`, {}, 403],
    ['font without a token', `${base}/font`, {}, 403],
    ['screenshot without a token', `${base}/screen.png`, {}, 403],
    ['the script, no secret', `${base}/pc.js`, {}, 200],
    ['live connection', `${base}/live?t=${token}`, upgrade(), 101],
    ['live connection, watch-only token', `${base}/live?${new URL(watch).searchParams}`, upgrade(), 101],
    ['live connection without a token', `${base}/live`, upgrade(), 403],
    ['live connection with a wrong token', `${base}/live?t=${wrong}`, upgrade(), 403],
    ['live connection from a foreign Origin', `${base}/live?t=${token}`,
     upgrade({ Origin: 'http://elsewhere.example' }), 403],
    ['live connection without an Origin', `${base}/live?t=${token}`, upgrade({ Origin: '' }), 403],
    ['a foreign Host (DNS rebinding)', `${base}/?t=${token}`, { Host: `elsewhere.example:${u.port}` }, 403],
  ];
  for (const [what, url, headers, want] of cases) {
    const h = { ...headers };
    for (const k of Object.keys(h)) if (h[k] === '') delete h[k];
    assert.equal(await request(url, h), want, what);
  }
  const page = await browser.newPage();
  const res = await page.goto(`${base}/?t=${wrong}`);
  assert.equal(res.status(), 403);
  await page.close();
});

test('at the DOS prompt the cursor blinks, and shows steadily as in the screenshot', async () => {
  const dos = await startPchost(['--prompt', 'CLS']);
  const page = await browser.newPage();
  try {
    await page.goto(dos.control);
    await waitText(page, 'C:\\>');
    // The bottom rows of the cursor's cell, looked at for a second: on and off in turn.
    const seen = await page.evaluate(async () => {
      const ctx = document.getElementById('screen').getContext('2d');
      const states = new Set();
      for (let i = 0; i < 20; i++) {
        const d = ctx.getImageData(4 * 8 + 3, 15, 1, 1).data;
        states.add(d[0] + d[1] + d[2] > 0 ? 'on' : 'off');
        await new Promise((r) => setTimeout(r, 60));
      }
      return [...states].sort().join(',');
    });
    assert.equal(seen, 'off,on');
    await page.check('#steady');
    assert.equal(await differences(page), 0);
    // The host's keys: a screenshot comes down as pchost's PNG; power-off ends pchost well.
    const [download] = await Promise.all([page.waitForEvent('download'), page.click('#shot')]);
    assert.equal(download.suggestedFilename(), 'pc-screen.png');
    const png = await new Promise((resolve) => {
      const chunks = [];
      download.createReadStream().then((st) => {
        st.on('data', (c) => chunks.push(c));
        st.on('end', () => resolve(Buffer.concat(chunks)));
      });
    });
    assert.equal(png.subarray(1, 4).toString(), 'PNG');
    page.once('dialog', (d) => d.accept());
    const ended = new Promise((resolve) => dos.process.once('exit', (code) => resolve(code)));
    await page.click('#power');
    assert.equal(await ended, 0);
  } finally {
    await page.close();
    dos.process.kill('SIGTERM');
  }
});

test('keys of the page arrive as the PC keyboard gives them', async () => {
  const cases = [
    ['e', 'key 101 18'], ['Shift+E', 'key 69 18'], ['Control+a', 'key 1 30'],
    ['Alt+x', 'key 0 45'], ['Alt+1', 'key 0 120'], ['F10', 'key 0 68'],
    ['Shift+F1', 'key 0 84'], ['Shift+Tab', 'key 0 15'], ['Control+Home', 'key 0 119'],
    ['Escape', 'key 27 1'], ['Backspace', 'key 8 14'], ['Delete', 'key 0 83'],
  ];
  const probe = await startPchost([`hprobe ${cases.map(() => 'key').join(' ')} key key`]);
  const page = await browser.newPage();
  try {
    await page.goto(probe.control + '#steady');
    await waitText(page, 'hprobe key');
    for (const [press, want] of cases) {
      await page.keyboard.press(press);
      await waitText(page, want);
    }
    // A character no US key types (a keyboard of another country's): its code-page byte.
    await page.evaluate(() => document.dispatchEvent(new KeyboardEvent('keydown', { key: '\u00e9' })));
    await waitText(page, 'key 130 0');
  } finally {
    await page.close();
    probe.process.kill('SIGTERM');
  }
});

test('a CGA logo as pixels and a monochrome menu by its rules, as the screenshot', async () => {
  for (const [adapter, logoMode] of [['cga', /^[456]$/], ['mono', /^7$/]]) {
    const pc = await startPchost([], ['--adapter', adapter]);
    const page = await browser.newPage();
    try {
      await page.goto(pc.control + '#steady');
      await page.waitForFunction(
        (re) => new RegExp(re).test(document.getElementById('screen').dataset.mode || ''),
        logoMode.source, { timeout: 10000 });  // CGA: the logo; mono: text from the start
      assert.equal(await differences(page), 0, `${adapter} logo`);
      await page.keyboard.press('Enter');
      await waitText(page, 'MAIN MENU');
      assert.equal(await differences(page), 0, `${adapter} main menu`);
    } finally {
      await page.close();
      pc.process.kill('SIGTERM');
    }
  }
});

test('every video mode a program sets is drawn as the screenshot draws it', async () => {
  // 40-column text, CGA 4 and 2 colours, EGA and VGA planes.
  const modes = ['1', '4', '6', 'D', 'E', '10', '12'];
  const probe = await startPchost(modes.map((m) => `hprobe mode:${m} text:Hi key`));
  const page = await browser.newPage();
  try {
    await page.goto(probe.control + '#steady');
    for (const m of modes) {
      await page.waitForFunction((want) => document.getElementById('screen').dataset.mode === want,
                                 String(parseInt(m, 16)), { timeout: 10000 });
      assert.equal(await differences(page), 0, `mode ${m}`);
      await page.keyboard.press('x');
    }
  } finally {
    await page.close();
    probe.process.kill('SIGTERM');
  }
});
