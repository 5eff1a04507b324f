// The web console in a real browser: Debian's headless Chromium driven by playwright-core.
// PCHOST and PCSUITE_DEMO_SITE name the program and the site (ctest sets them).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import http from 'node:http';
import { cpSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchBrowser } from './browser.mjs';

const PCHOST = process.env.PCHOST;
const SITE = process.env.PCSUITE_DEMO_SITE;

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
  browser = await launchBrowser();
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

// A page in a context of its own: a phone's (touch, three device pixels a CSS pixel), a
// desktop's, with the clipboard the page may read and write.
const kPhone = { viewport: { width: 390, height: 844 }, deviceScaleFactor: 3, isMobile: true, hasTouch: true };
const kDesktop = { viewport: { width: 1280, height: 900 } };
async function pageIn(options) {
  const context = await browser.newContext(options);
  await context.grantPermissions(['clipboard-read', 'clipboard-write']);
  return context.newPage();
}
const closeIn = (page) => page.context().close();
const shown = (page) => page.evaluate(() => {
  const box = (id) => {
    const r = document.getElementById(id).getBoundingClientRect();
    return { x: r.x, y: r.y, w: r.width, h: r.height };
  };
  const rows = [...document.querySelectorAll('#text > span')].map((s) => s.getBoundingClientRect().width);
  return { frame: box('frame'), stage: box('stage'), keys: box('keys'), rows, dpr: devicePixelRatio,
           smooth: document.getElementById('screen').classList.contains('smooth'),
           keysShown: !document.getElementById('keys').hidden };
});

test('the screen fits the window both ways: whole device pixels where they fit, smooth below', async () => {
  const cases = [
    // what, the context, the screen's size in CSS pixels where whole steps fit
    ['desktop', kDesktop, [1280, 800]],
    ['a smaller window', { viewport: { width: 1100, height: 800 } }, [640, 400]],
    ['a window smaller than the screen', { viewport: { width: 500, height: 600 } }, null],
    ['a phone upright', kPhone, null],
    ['a phone on its side', { ...kPhone, viewport: { width: 844, height: 390 } }, null],
    ['a tablet', { ...kPhone, viewport: { width: 1024, height: 900 }, deviceScaleFactor: 2 }, [960, 600]],
  ];
  const pc = await startPchost([], ['--keys', '{Enter}']);
  for (const [what, options, size] of cases) {
    const page = await pageIn(options);
    await page.goto(pc.control + '#steady');
    await waitText(page, 'MAIN MENU');
    const s = await shown(page);
    const { frame, stage, keys } = s;
    const inside = (a, b) => a.x >= b.x - 0.01 && a.x + a.w <= b.x + b.w + 0.01 &&
                             a.y >= b.y - 0.01 && a.y + a.h <= b.y + b.h + 0.01;
    const view = { x: 0, y: 0, w: options.viewport.width, h: options.viewport.height };
    assert.ok(inside(frame, stage) && inside(stage, view), `${what}: the screen in the window (${JSON.stringify(s)})`);
    assert.equal(s.keysShown, options.hasTouch === true, `${what}: the PC's keys on a touch screen only`);
    if (s.keysShown) assert.ok(inside(keys, view), `${what}: the keys in the window`);
    if (size) {
      assert.deepEqual([frame.w, frame.h], size, what);
      assert.equal(s.smooth, false, what);
      assert.equal((frame.w * s.dpr) % 640, 0, `${what}: whole device pixels`);
      assert.equal((frame.x * s.dpr) % 1, 0, `${what}: on a device pixel`);
    } else {
      assert.equal(s.smooth, true, what);
      assert.ok(Math.abs(frame.w - stage.w) < 0.01 || Math.abs(frame.h - stage.h) < 0.01,
                `${what}: the whole width or height (${JSON.stringify(s)})`);
      assert.ok(Math.abs(frame.w / frame.h - 1.6) < 0.01, `${what}: the screen's shape`);
    }
    // The text over the screen is as wide as the picture, row for row.
    assert.equal(s.rows.length, 25, what);
    for (const w of s.rows) assert.ok(Math.abs(w - frame.w) < frame.w / 80, `${what}: a row ${w} wide`);
    await closeIn(page);
  }
  const watcher = await pageIn(kPhone);
  await watcher.goto(pc.watch + '#steady');
  await waitText(watcher, 'MAIN MENU');
  assert.equal((await shown(watcher)).keysShown, false, 'no keys on a watch-only page');
  await closeIn(watcher);
  pc.process.kill('SIGTERM');
});

test("the touch screen's keys reach the PC, Ctrl and Alt latched for the next key", async () => {
  // tap: a key of the row; type: a character of the device's keyboard
  const steps = [
    [['Esc'], 'key 27 1'], [['F1'], 'key 0 59'], [['F12'], 'key 0 134'], [['Tab'], 'key 9 15'],
    [['PgDn'], 'key 0 81'], [['Ins'], 'key 0 82'], [['Left'], 'key 0 75'], [['Enter'], 'key 13 28'],
    [['Ctrl', 'Home'], 'key 0 119'], [['Alt', 'type x'], 'key 0 45'], [['Ctrl', 'type c'], 'key 3 46'],
    [['type a'], 'key 97 30'],                  // the latch is gone after one key
    [['Ctrl', 'Ctrl', 'Up'], 'key 0 72'],       // a second tap lets go
    [['Alt', 'Ctrl', 'F5'], 'key 0 98'],        // one at a time: the last tapped
  ];
  const probe = await startPchost([`hprobe ${steps.map(() => 'key').join(' ')} key`]);
  const page = await pageIn(kPhone);
  try {
    await page.goto(probe.control + '#steady');
    await waitText(page, 'hprobe key');
    for (const [taps, want] of steps) {
      for (const t of taps) {
        if (t.startsWith('type ')) await page.keyboard.insertText(t.slice(5));
        else if (t === 'Ctrl' || t === 'Alt') await page.tap(`#keys [data-latch="${t === 'Ctrl' ? 2 : 3}"]`);
        else await page.tap(`#keys [data-key="${t}"]`);
      }
      await waitText(page, want);
    }
    const latched = await page.$$eval('#keys [data-latch]', (bs) => bs.map((b) => b.getAttribute('aria-pressed')));
    assert.deepEqual(latched, ['false', 'false']);
    // The device's keyboard on demand: the keys' target asks for it, and for none again.
    const asks = () => page.evaluate(() => [document.getElementById('input').inputMode,
                                            document.activeElement.id]);
    assert.deepEqual(await asks(), ['none', 'input']);
    await page.tap('#device-keys');
    assert.deepEqual(await asks(), ['text', 'input']);
    await page.tap('#device-keys');
    assert.equal((await asks())[0], 'none');
  } finally {
    await closeIn(page);
    probe.process.kill('SIGTERM');
  }
});

test('a paste, an input method and an on-screen keyboard type their characters', async () => {
  const want = ['key 65 30', 'key 98 48', 'key 49 2', 'key 9 15', 'key 130 0', 'key 13 28',
                'key 129 0', 'key 122 44', 'key 8 14'];
  const probe = await startPchost([`hprobe ${want.map(() => 'key').join(' ')} key`]);
  const page = await pageIn(kDesktop);
  try {
    await page.goto(probe.control + '#steady');
    await waitText(page, 'hprobe key');
    // Ctrl+V pastes (the browser's paste, never Ctrl-V to the PC): tab, é and the line break too.
    await page.evaluate(() => navigator.clipboard.writeText('Ab1\t\u00e9\r\n'));
    await page.keyboard.press('Control+V');
    for (const w of want.slice(0, 6)) await waitText(page, w);
    // An input method composes ü (as a dead key does) and gives it at the end, once.
    const cdp = await page.context().newCDPSession(page);
    await cdp.send('Input.imeSetComposition', { text: 'u\u0308', selectionStart: 2, selectionEnd: 2 });
    await cdp.send('Input.insertText', { text: '\u00fc' });
    await waitText(page, want[6]);
    // Text with no key event, as an on-screen keyboard gives it; its delete is Backspace.
    await page.keyboard.insertText('z');
    await waitText(page, want[7]);
    await page.evaluate(() => document.getElementById('input').dispatchEvent(
      new InputEvent('beforeinput', { inputType: 'deleteContentBackward', cancelable: true, bubbles: true })));
    await waitText(page, want[8]);
    const text = await screenText(page);
    assert.equal(text.split('key 129 0').length, 2, 'the composed character once');
  } finally {
    await closeIn(page);
    probe.process.kill('SIGTERM');
  }
});

test('a long paste at the DOS prompt is typed whole, in order', async () => {
  const dos = await startPchost(['--prompt', 'CLS']);
  const page = await pageIn(kDesktop);
  try {
    await page.goto(dos.control + '#steady');
    await waitText(page, 'C:\\>');
    // Lines longer than the BIOS buffer, the whole longer than one message of the connection.
    const lines = [1, 2, 3, 4].map((n) => `ECHO line ${n} ` + `${n}`.repeat(60));
    await page.evaluate((t) => navigator.clipboard.writeText(t), lines.join('\r\n') + '\r\n');
    await page.keyboard.press('Control+V');
    const want = lines.flatMap((l) => [`C:\\>${l}`, l.slice(5)]).concat('C:\\>');
    await page.waitForFunction((w) => {
      const rows = document.getElementById('text').textContent.split('\n');
      return w.every((line, i) => rows[i].trimEnd() === line);
    }, want, { timeout: 10000 }).catch(() => {});  // the assertion below tells what came
    const shown = (await screenText(page)).split('\n').map((l) => l.trimEnd());
    assert.deepEqual(shown.slice(0, want.length), want);
  } finally {
    await closeIn(page);
    dos.process.kill('SIGTERM');
  }
});

const told = (page) => page.evaluate(() => document.getElementById('announce').textContent);
const waitTold = (page, re) => page.waitForFunction(
  (src) => new RegExp(src).test(document.getElementById('announce').textContent), re.source, { timeout: 10000 });

test("the text over the screen is the PC's: a screen reader hears the bar move, a person copies", async () => {
  const dir = mkdtempSync(join(tmpdir(), 'pcweb-'));
  const pc = await startPchost([], ['--keys', '{Enter}', '--dump', join(dir, 'screen.txt')]);
  const page = await pageIn(kDesktop);
  try {
    await page.goto(pc.control + '#steady');
    // A new screen is told whole, frames left out, then the entry its bar is on.
    await waitTold(page, /^Module Selection\nMAIN MENU\nModules Available\n[^]*Exit to DOS\n.*\nGeneral Ledger$/);
    await page.keyboard.press('ArrowDown');
    await waitTold(page, /^Notes$/);
    await page.keyboard.press('ArrowUp');
    await waitTold(page, /^General Ledger$/);
    // Shift and drag selects the text and sends the PC no click; Ctrl+C copies, lines trimmed.
    const box = await page.locator('#frame').boundingBox();
    const cell = (row, col) => [box.x + col * box.width / 80, box.y + (row + 0.5) * box.height / 25];
    await page.keyboard.down('Shift');
    await page.mouse.move(...cell(7, 22.2));  // from the left of G to the right of the s
    await page.mouse.down();
    await page.mouse.move(...cell(8, 26.8), { steps: 5 });
    await page.mouse.up();
    await page.keyboard.up('Shift');
    await page.keyboard.press('Control+C');
    const copied = await page.evaluate(() => navigator.clipboard.readText());
    assert.equal(copied, 'General Ledger                     \u2502\n                    \u2502 Notes');
    await new Promise((r) => setTimeout(r, 300));
    assert.equal(await told(page), 'General Ledger', 'the bar stayed where it was');
    // A watch-only page's mouse is never the PC's: it selects without Shift.
    const watcher = await pageIn(kDesktop);
    await watcher.goto(pc.watch + '#steady');
    await waitText(watcher, 'MAIN MENU');
    await watcher.mouse.move(...cell(7, 22.2));
    await watcher.mouse.down();
    await watcher.mouse.move(...cell(7, 35.8), { steps: 5 });
    await watcher.mouse.up();
    assert.equal(await watcher.evaluate(() => getSelection().toString()), 'General Ledger');
    await closeIn(watcher);
    // Row for row the PC's screen, as pchost's dump of it has it.
    const lines = (await screenText(page)).split('\n');
    page.once('dialog', (d) => d.accept());
    const ended = new Promise((resolve) => pc.process.once('exit', resolve));
    await page.click('#power');
    await ended;
    assert.deepEqual(lines, readFileSync(join(dir, 'screen.txt'), 'utf8').split('\n').slice(0, 25));
  } finally {
    await closeIn(page);
    pc.process.kill('SIGTERM');
    rmSync(dir, { recursive: true, force: true });
  }
});

test("another program's menu: its bar is told as it moves", async () => {
  const probe = await startPchost(['hprobe menu']);
  const page = await pageIn(kDesktop);
  try {
    await page.goto(probe.control + '#steady');
    await waitTold(page, /\nItem 1 \u25ba choose me$/);
    await page.keyboard.press('ArrowDown');
    await waitTold(page, /^Item 2 \u25ba choose me$/);
  } finally {
    await closeIn(page);
    probe.process.kill('SIGTERM');
  }
});

// pchost headless has no terminal to hand a HOST program: it runs on the PC's screen, which the
// page shows and types to. The demo's Ask from the MAIN MENU, then at the prompt top and a pager
// that scrolls with the page's mouse wheel; --record keeps it all.
test('a Linux program in the page: the demo\'s Ask, top and less, typed into, and its recording', async () => {
  const dir = mkdtempSync(join(tmpdir(), 'pcweb-'));
  const lines = Array.from({ length: 200 }, (_, i) => `line ${i + 1}`).join('\n') + '\n';
  writeFileSync(join(dir, 'lines.txt'), lines);
  const cast = join(dir, 'page.cast');
  const pc = await startPchost(['scrbuf', 'start'], ['--prompt', '--record', cast]);
  const page = await pageIn(kDesktop);
  // The screen's rows without their trailing blanks, joined again.
  const trimmed = async () => (await screenText(page)).split('\n').map((l) => l.trimEnd()).join('\n');
  const waitTrimmed = (want) => page.waitForFunction(
    (w) => document.getElementById('text').textContent.split('\n').map((l) => l.trimEnd())
      .join('\n').includes(w), want, { timeout: 10000 });
  const logo = () => page.waitForFunction(() => document.getElementById('screen').dataset.mode === '16',
                                          null, { timeout: 10000 });
  try {
    await page.goto(pc.control + '#steady');
    await logo();
    await page.keyboard.press('Enter');
    await waitText(page, 'MAIN MENU');
    for (let i = 0; i < 3; i++) await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Enter');
    await waitText(page, 'What is your name?');
    await page.keyboard.type('Ann');
    await page.keyboard.press('Enter');
    await waitText(page, 'Hello, Ann. This answer came from a shell script');
    assert.match(await trimmed(), /^What is your name\? Ann\n/);
    await page.keyboard.press('Enter');  // EXEC.BAT starts the launcher again: a first start
    await logo();
    await page.keyboard.press('Enter');
    await waitText(page, 'MAIN MENU');
    await page.keyboard.press('PageUp');  // leave for DOS
    await page.keyboard.press('Enter');
    await waitText(page, 'C:\\>');
    await page.keyboard.type('HOST top -d 30');
    await page.keyboard.press('Enter');
    await waitText(page, 'load average');
    await page.keyboard.press('h');  // top's own help, over its screen
    await waitText(page, 'Help for Interactive Commands');
    await page.keyboard.press('Escape');
    await waitText(page, 'load average');
    await page.keyboard.press('q');
    await waitTrimmed('C:\\>HOST top -d 30\nC:\\>');
    await page.keyboard.type(`HOST LESSOPEN= LESS= less --mouse ${join(dir, 'lines.txt')}`);
    await page.keyboard.press('Enter');
    await waitText(page, 'line 24');
    assert.match(await trimmed(), /^line 1\n/);
    const box = await page.locator('#screen').boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.wheel(0, 300);
    await page.waitForFunction(() => !/^line 1 /.test(document.getElementById('text').textContent),
                               null, { timeout: 10000 });
    assert.match(await trimmed(), /^line ([2-9]|\d\d+)\n/, 'the wheel scrolled the pager down');
    await page.keyboard.press('q');
    await waitText(page, 'less --mouse');
    assert.doesNotMatch(await trimmed(), /^line \d+$/m, 'the PC\'s screen is back');
    page.once('dialog', (d) => d.accept());
    const ended = new Promise((resolve) => pc.process.once('exit', resolve));
    await page.click('#power');
    assert.equal(await ended, 0);
    // The recording is what an 80x25 xterm would have been sent: the programs' screens too.
    const [header, ...events] = readFileSync(cast, 'utf8').trim().split('\n');
    assert.match(header, /"width": 80, "height": 25.*"TERM": "xterm-256color"/);
    const sent = events.map((l) => JSON.parse(l)).filter((e) => e[1] === 'o').map((e) => e[2])
      .join('').replaceAll('\x1b[C', ' ');
    for (const said of ['MAIN MENU', 'Hello, Ann.', 'load average', 'Help for Interactive Commands'])
      assert.ok(sent.includes(said), `the cast shows ${said}`);
  } finally {
    await closeIn(page);
    pc.process.kill('SIGTERM');
    rmSync(dir, { recursive: true, force: true });
  }
});

test('a printout of the PC, in the page as PDF: listed, downloaded, kept from watchers', async () => {
  const dir = mkdtempSync(join(tmpdir(), 'pcweb-print-'));
  const site = join(dir, 'site');
  cpSync(SITE, site, { recursive: true });
  // The General Ledger's file with one entry, for Reports to print.
  const record = (s) => s.padEnd(62) + '\r\n';
  writeFileSync(join(site, 'LEDGER.DAT'),
                record('1') + record('1000    Cash at bank' + ' '.repeat(20) + '123456'.padStart(14) + '2'.padStart(8)));
  const prints = join(dir, 'prints');
  mkdirSync(prints);
  const pc = await startPchost([], ['--drive', `C:=${site}`, '--printer', `LPT1:=${prints}/`]);
  const page = await pageIn({ ...kDesktop, acceptDownloads: true });
  const phone = await pageIn(kPhone);
  try {
    await page.goto(pc.control + '#steady');
    await phone.goto(pc.control + '#steady');
    await page.waitForFunction(() => document.getElementById('screen').dataset.mode === '16',
                               null, { timeout: 10000 });
    assert.equal(await page.isVisible('#printouts'), false, 'no printout yet, no button');
    await page.keyboard.press('Enter');
    await waitText(page, 'MAIN MENU');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Enter');  // Reports, which prints the ledger to LPT1:
    await waitText(page, 'Printed         1 entry of C:\\LEDGER.DAT');
    await page.waitForSelector('#printouts', { state: 'visible', timeout: 10000 });
    await page.click('#printouts summary');
    const link = page.locator('#printout-list a');
    assert.match(await link.textContent(), /^\d\d:\d\d REPORTS on LPT1$/);
    await page.screenshot({ path: join(dir, 'desktop.png') });
    const [download] = await Promise.all([page.waitForEvent('download'), link.click()]);
    assert.match(download.suggestedFilename(), /^\d{8}-\d{6}-LPT1-REPORTS-.+\.pdf$/);
    const pdf = readFileSync(await download.path());
    assert.equal(pdf.subarray(0, 5).toString(), '%PDF-');
    // The phone's page lists it too, and its list fits the screen.
    await phone.waitForSelector('#printouts', { state: 'visible', timeout: 10000 });
    await phone.click('#printouts summary');
    await phone.screenshot({ path: join(dir, 'phone.png') });
    if (process.env.PCWEB_SHOTS) {
      cpSync(join(dir, 'desktop.png'), join(process.env.PCWEB_SHOTS, 'printouts-desktop.png'));
      cpSync(join(dir, 'phone.png'), join(process.env.PCWEB_SHOTS, 'printouts-phone.png'));
    }
    const box = await phone.locator('#printout-list').boundingBox();
    assert.ok(box.x >= 0 && box.x + box.width <= 390, `the list within the phone's width: ${JSON.stringify(box)}`);
    // A printout is its printer's data: the watch-only token does not get it.
    const path = new URL(await link.getAttribute('href'), pc.control).pathname;
    const status = (token) => new Promise((resolve) => {
      http.get(new URL(`${path}?t=${token}`, pc.control), (res) => { res.resume(); resolve(res.statusCode); });
    });
    assert.equal(await status(new URL(pc.watch).searchParams.get('t')), 403);
    assert.equal(await status(new URL(pc.control).searchParams.get('t')), 200);
  } finally {
    await closeIn(page);
    await closeIn(phone);
    pc.process.kill('SIGTERM');
    rmSync(dir, { recursive: true, force: true });
  }
});
