// The PC's screen in a canvas, drawn as pchost's screenshot draws it, from the frames of the
// live connection (see docs/web.md); the keys typed here go to the PC.
'use strict';
(() => {
  const token = new URLSearchParams(location.search).get('t') || '';
  const canvas = document.getElementById('screen');
  const ctx = canvas.getContext('2d');
  const stateText = document.getElementById('state');
  const takeButton = document.getElementById('take');
  const powerButton = document.getElementById('power');
  const shotButton = document.getElementById('shot');
  const steadyBox = document.getElementById('steady');
  const textOut = document.getElementById('text');

  let font = null;          // 256 glyphs of 16 rows, bit 7 leftmost
  let geo = null;           // { w, h, columns, mode }
  let image = null;         // the canvas's pixels
  let looks = new Uint8Array(256 * 7);  // fg RGB, bg RGB, flags (bit 0 underline)
  let cells = new Uint8Array(0);
  let cursor = { shown: false, row: 0, col: 0 };
  let blinkOn = true, cursorOn = true;
  let holds = false, mayType = false, pages = 0, connected = false;
  let locksSent = -1;
  // Figures for whoever measures the page (the benchmark): bytes and frames received, and
  // when the last key was pressed and the last frame drawn (performance.now()).
  const stats = window.pcStats = { bytes: 0, frames: 0, keyAt: 0, frameAt: 0 };

  steadyBox.checked = location.hash === '#steady';

  function drawCell(i) {
    const cols = geo.columns, scale = 80 / cols;
    const row = (i / cols) | 0, col = i % cols;
    const ch = cells[i * 2], attr = cells[i * 2 + 1];
    const look = attr * 7;
    const underline = (looks[look + 6] & 1) !== 0;
    const blinking = steadyBox.checked ? false : !blinkOn;
    const hidden = (attr & 0x80) !== 0 && blinking;
    const cur = cursor.shown && (cursorOn || steadyBox.checked) && row === cursor.row && col === cursor.col;
    const d = image.data, w = geo.w;
    for (let y = 0; y < 16; y++) {
      const bits = font[ch * 16 + y];
      const line = (underline && y === 14) && !hidden;
      let p = ((row * 16 + y) * w + col * 8 * scale) * 4;
      for (let x = 0; x < 8 * scale; x++) {
        const on = (cur && y >= 14) || line || (!hidden && ((bits >> (7 - ((x / scale) | 0))) & 1));
        const o = on ? look : look + 3;
        d[p] = looks[o]; d[p + 1] = looks[o + 1]; d[p + 2] = looks[o + 2]; d[p + 3] = 255;
        p += 4;
      }
    }
  }

  function fit() {
    if (!geo) return;
    // Whole-pixel steps; a 200-line mode is shown twice as tall, as its monitor did.
    const sx = 640 / geo.w >= 2 ? 2 : 1, sy = geo.h <= 200 ? 2 : 1;
    const room = Math.min((innerWidth - 8) / (geo.w * sx), (innerHeight - 48) / (geo.h * sy));
    const s = Math.max(1, Math.floor(room));
    canvas.style.width = geo.w * sx * s + 'px';
    canvas.style.height = geo.h * sy * s + 'px';
  }

  function showText() {
    if (!geo || geo.columns === 0) { textOut.textContent = ''; return; }
    let s = '';
    for (let r = 0; r < 25; r++) {
      for (let c = 0; c < geo.columns; c++) {
        const ch = cells[(r * geo.columns + c) * 2];
        s += ch >= 32 && ch < 127 ? String.fromCharCode(ch) : ' ';
      }
      s += '\n';
    }
    textOut.textContent = s;
  }

  function apply(buffer) {
    const b = new Uint8Array(buffer);
    const u16 = (at) => b[at] | (b[at + 1] << 8);
    const dirty = new Set();
    let all = false, top = Infinity, bottom = -1;
    let i = 0;
    while (i < b.length) {
      const kind = b[i++];
      if (kind === 1) {  // geometry
        geo = { w: u16(i), h: u16(i + 2), columns: b[i + 4], mode: b[i + 5] };
        i += 6;
        canvas.width = geo.w;
        canvas.height = geo.h;
        canvas.dataset.mode = geo.mode;
        image = ctx.createImageData(geo.w, geo.h);
        cells = new Uint8Array(geo.columns * 25 * 2);
        all = true;
        fit();
      } else if (kind === 2) {  // looks
        looks = b.slice(i, i + 256 * 7);
        i += 256 * 7;
        all = true;
      } else if (kind === 3) {  // cells
        const first = u16(i), count = u16(i + 2);
        i += 4;
        cells.set(b.subarray(i, i + count * 2), first * 2);
        i += count * 2;
        for (let k = first; k < first + count; k++) dirty.add(k);
      } else if (kind === 8) {  // attributes alone
        const first = u16(i), count = u16(i + 2);
        i += 4;
        for (let k = 0; k < count; k++) {
          cells[(first + k) * 2 + 1] = b[i + k];
          dirty.add(first + k);
        }
        i += count;
      } else if (kind === 4) {  // cursor
        dirty.add(cursor.row * geo.columns + cursor.col);
        cursor = { shown: b[i] !== 0, row: b[i + 1], col: b[i + 2] };
        i += 3;
        dirty.add(cursor.row * geo.columns + cursor.col);
      } else if (kind === 5) {  // graphics rows
        const first = u16(i), count = u16(i + 2);
        i += 4;
        const d = image.data;
        for (let p = 0, q = first * geo.w * 4; p < count * geo.w; p++, q += 4, i += 3) {
          d[q] = b[i]; d[q + 1] = b[i + 1]; d[q + 2] = b[i + 2]; d[q + 3] = 255;
        }
        top = Math.min(top, first);
        bottom = Math.max(bottom, first + count);
      } else if (kind === 6) {  // status
        holds = (b[i] & 1) !== 0;
        mayType = (b[i] & 2) !== 0;
        pages = u16(i + 1);
        i += 3;
        showState();
      } else if (kind === 7) {  // bell
        canvas.classList.add('bell');
        setTimeout(() => canvas.classList.remove('bell'), 150);
      } else {
        break;  // a record of a later version: the rest cannot be read
      }
    }
    if (!geo) return;
    if (geo.columns !== 0) {
      if (all) for (let k = 0; k < geo.columns * 25; k++) drawCell(k);
      else for (const k of dirty) if (k < geo.columns * 25) drawCell(k);
      if (all || dirty.size) {
        const rows = [...dirty].map((k) => (k / geo.columns) | 0);
        top = all ? 0 : Math.min(...rows) * 16;
        bottom = all ? geo.h : (Math.max(...rows) + 1) * 16;
        showText();
      }
    } else if (all) {
      top = 0; bottom = geo.h;
    }
    if (bottom > top) {
      ctx.putImageData(image, 0, 0, 0, top, geo.w, bottom - top);
      stats.frames++;
      stats.frameAt = performance.now();
    }
  }

  function redrawBlinking() {
    if (!geo || geo.columns === 0 || !font) return;
    for (let k = 0; k < geo.columns * 25; k++) {
      const isCursor = cursor.shown && k === cursor.row * geo.columns + cursor.col;
      if ((cells[k * 2 + 1] & 0x80) || isCursor) drawCell(k);
    }
    ctx.putImageData(image, 0, 0);
  }

  function showState() {
    takeButton.hidden = !mayType || holds || !connected;
    powerButton.disabled = !mayType || !connected;
    shotButton.disabled = !connected;
    const others = pages > 1 ? ` (${pages} pages watch)` : '';
    stateText.textContent = !connected ? 'Disconnected: the machine is off or unreachable'
      : holds ? 'Typing to the PC' + others
      : mayType ? 'Another page holds the keyboard' + others
      : 'Watching only' + others;
  }

  // Browser keys as the key notation names them; the host turns them into the PC's pairs.
  const namedKeys = {
    Enter: 'Enter', Escape: 'Esc', Tab: 'Tab', Backspace: 'Backspace', ' ': 'Space',
    ArrowUp: 'Up', ArrowDown: 'Down', ArrowLeft: 'Left', ArrowRight: 'Right', Home: 'Home',
    End: 'End', PageUp: 'PgUp', PageDown: 'PgDn', Insert: 'Ins', Delete: 'Del',
  };
  for (let n = 1; n <= 12; n++) namedKeys['F' + n] = 'F' + n;
  const punctuation = {
    Minus: '-', Equal: '=', BracketLeft: '[', BracketRight: ']', Backslash: '\\', Semicolon: ';',
    Quote: "'", Backquote: '`', Comma: ',', Period: '.', Slash: '/', Space: 'Space',
  };
  function keyOfCode(code) {  // the unshifted key of a physical key, for Ctrl and Alt
    if (/^Key[A-Z]$/.test(code)) return code.slice(3);
    if (/^Digit[0-9]$/.test(code)) return code.slice(5);
    return punctuation[code];
  }

  let ws = null;
  function send(bytes) {
    if (ws && ws.readyState === WebSocket.OPEN) ws.send(new Uint8Array(bytes));
  }

  function sendLocks(e) {
    const bits = (e.getModifierState('ScrollLock') ? 0x10 : 0) |
                 (e.getModifierState('NumLock') ? 0x20 : 0) |
                 (e.getModifierState('CapsLock') ? 0x40 : 0);
    if (bits !== locksSent) {
      locksSent = bits;
      send([4, bits]);
    }
  }

  document.addEventListener('keyup', (e) => { if (mayType) sendLocks(e); });
  document.addEventListener('keydown', (e) => {
    if (!mayType || e.target instanceof HTMLButtonElement || e.target instanceof HTMLInputElement) return;
    sendLocks(e);
    let mod = e.altKey ? 3 : e.ctrlKey ? 2 : e.shiftKey ? 1 : 0;
    let name = namedKeys[e.key];
    if (!name && mod >= 2) name = keyOfCode(e.code);
    // A character: ASCII as its key, others (é, £, ½) as pchost finds them in code page 437.
    if (!name && [...e.key].length === 1 && e.key.charCodeAt(0) >= 32 && e.key !== '\x7f') {
      name = e.key;
      mod = 0;
    }
    if (!name) return;
    e.preventDefault();
    stats.keyAt = performance.now();
    send([1, mod, ...new TextEncoder().encode(name)]);
  });

  // The mouse over the screen: the cell of the 80 x 25 screen it is on, as the terminal
  // reports it (0 left, 1 middle, 2 right; a wheel step positive toward the user).
  function cellOf(e) {
    const r = canvas.getBoundingClientRect();
    const row = Math.min(24, Math.max(0, Math.floor((e.clientY - r.top) * 25 / r.height)));
    const col = Math.min(79, Math.max(0, Math.floor((e.clientX - r.left) * 80 / r.width)));
    return [row, col];
  }
  function sendMouse(action, e, button = 0, steps = 0) {
    if (!mayType || !geo) return;
    send([5, action, button, ...cellOf(e), steps & 0xFF]);
  }
  const buttonOf = (e) => (e.button === 1 ? 1 : e.button === 2 ? 2 : 0);
  canvas.addEventListener('mousedown', (e) => { e.preventDefault(); sendMouse(0, e, buttonOf(e)); });
  canvas.addEventListener('mouseup', (e) => { e.preventDefault(); sendMouse(1, e, buttonOf(e)); });
  canvas.addEventListener('mousemove', (e) => { if (e.buttons) sendMouse(2, e); });
  canvas.addEventListener('contextmenu', (e) => e.preventDefault());
  canvas.addEventListener('wheel', (e) => {
    e.preventDefault();
    if (e.deltaY !== 0) sendMouse(3, e, 0, e.deltaY > 0 ? 1 : -1);
  }, { passive: false });

  takeButton.addEventListener('click', () => send([2]));
  powerButton.addEventListener('click', () => {
    if (confirm('Power the PC off?')) send([3]);
  });
  shotButton.addEventListener('click', async () => {
    const res = await fetch('screen.png?t=' + encodeURIComponent(token));
    if (!res.ok) return;
    const a = document.createElement('a');
    a.href = URL.createObjectURL(await res.blob());
    a.download = 'pc-screen.png';
    a.click();
    setTimeout(() => URL.revokeObjectURL(a.href), 1000);
  });
  steadyBox.addEventListener('change', redrawBlinking);
  addEventListener('resize', fit);

  // The PC's cursor blinks about four times a second, blinking text half as often.
  let tick = 0;
  setInterval(() => {
    tick++;
    cursorOn = !cursorOn;
    if (tick % 2 === 0) blinkOn = !blinkOn;
    if (!steadyBox.checked) redrawBlinking();
  }, 133 * 2);

  async function connect() {
    const res = await fetch('font?t=' + encodeURIComponent(token));
    if (!res.ok) { stateText.textContent = 'Refused: open the address pchost printed'; return; }
    font = new Uint8Array(await res.arrayBuffer());
    const url = new URL('live', location.href);
    url.protocol = location.protocol === 'https:' ? 'wss:' : 'ws:';
    url.search = '?t=' + encodeURIComponent(token);
    url.hash = '';
    ws = new WebSocket(url);
    ws.binaryType = 'arraybuffer';
    ws.onopen = () => { connected = true; showState(); canvas.focus(); };
    ws.onmessage = (m) => { stats.bytes += m.data.byteLength; apply(m.data); };
    ws.onclose = () => { connected = false; mayType = false; holds = false; showState(); };
  }
  connect();
})();
