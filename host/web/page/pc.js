// The PC's screen in a canvas, drawn as pchost's screenshot draws it, from the frames of the
// live connection (see docs/web.md); over it the screen's text, to select, copy and read
// aloud; the keys typed here, the touch screen's key row and pasted text go to the PC.
'use strict';
(() => {
  const token = new URLSearchParams(location.search).get('t') || '';
  const $ = (id) => document.getElementById(id);
  const canvas = $('screen'), stage = $('stage'), frame = $('frame');
  const ctx = canvas.getContext('2d');
  const stateText = $('state'), takeButton = $('take'), powerButton = $('power');
  const shotButton = $('shot'), steadyBox = $('steady');
  const textLayer = $('text'), input = $('input'), keyRow = $('keys'), announcer = $('announce');
  const deviceKeys = $('device-keys');
  const printouts = $('printouts'), printoutList = $('printout-list');
  let printoutsSeen = -1;  // the newest printout listed so far

  let font = null;          // 256 glyphs of 16 rows, bit 7 leftmost
  let chars = [];           // the character each glyph is
  let geo = null;           // { w, h, columns, mode }
  let image = null;         // the canvas's pixels
  let looks = new Uint8Array(256 * 7);  // fg RGB, bg RGB, flags (bit 0 underline)
  let cells = new Uint8Array(0);
  let cursor = { shown: false, row: 0, col: 0 };
  let blinkOn = true, cursorOn = true;
  let holds = false, mayType = false, pages = 0, connected = false;
  let locksSent = -1;
  let notice = '', noticeTimer = 0;
  const touchScreen = matchMedia('(pointer: coarse)').matches || navigator.maxTouchPoints > 0;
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

  // The screen in all the room there is, both ways. Where the PC's screen fits at one CSS
  // pixel a pixel or more, it is shown in whole steps of device pixels, nearest-pixel: every
  // pixel of the font the same size, as crisp as the display can be. Where it does not (a
  // phone, a small window), it fills the room smoothly: nearest-pixel scaling below one drops
  // whole rows and columns of the 8x16 font, and strokes of letters with them; smoothing keeps
  // every stroke, a little soft. A 200-line mode is shown twice as tall, as its monitor did.
  function fit() {
    if (!geo) return;
    const bw = geo.w * (640 / geo.w >= 2 ? 2 : 1), bh = geo.h * (geo.h <= 200 ? 2 : 1);
    const room = stage.getBoundingClientRect();
    const dpr = window.devicePixelRatio || 1;
    const s = Math.min(room.width / bw, room.height / bh);
    let w, h;
    if (s >= 1) {
      const k = Math.max(1, Math.floor(s * dpr + 1e-6));
      w = bw * k / dpr;
      h = bh * k / dpr;
    } else {
      w = bw * s;
      h = bh * s;
    }
    canvas.classList.toggle('smooth', s < 1);
    // Placed on a whole device pixel, or the browser resamples the picture once more; the
    // share of the room left over that goes above the screen is the style sheet's.
    const above = parseFloat(getComputedStyle(stage).getPropertyValue('--above'));
    const at = (start, free, share) => Math.round((start + Math.max(0, free) * share) * dpr) / dpr - start;
    frame.style.left = at(room.left, room.width - w, 0.5) + 'px';
    frame.style.top = at(room.top, room.height - h, Number.isNaN(above) ? 0.5 : above) + 'px';
    frame.style.width = w + 'px';
    frame.style.height = h + 'px';
    fitText(w, h);
  }

  // The screen's text: one line a row, each cell as wide as the picture's. The advance of the
  // monospace font at that size is measured and made up with letter spacing.
  let textRows = [];
  const measure = document.createElement('span');
  function fitText(w, h) {
    const cols = geo.columns || 80;
    const cellW = w / cols, cellH = h / 25;
    textLayer.style.fontSize = cellH * 0.8 + 'px';
    textLayer.style.lineHeight = cellH + 'px';
    textLayer.style.letterSpacing = '0px';
    measure.textContent = 'M'.repeat(cols);
    textLayer.append(measure);
    const advance = measure.getBoundingClientRect().width / cols;
    measure.remove();
    textLayer.style.letterSpacing = cellW - advance + 'px';
    placeInput();
  }

  function rowText(r) {
    let s = '';
    for (let c = 0; c < geo.columns; c++) s += chars[cells[(r * geo.columns + c) * 2]] || ' ';
    return s;
  }

  function buildText() {
    textLayer.textContent = '';
    textRows = [];
    changed.clear();
    if (!geo || geo.columns === 0) {
      textLayer.setAttribute('aria-label', "The PC's screen, a picture");
      return;
    }
    textLayer.setAttribute('aria-label', "The PC's screen");
    for (let r = 0; r < 25; r++) {
      const line = document.createElement('span');
      line.textContent = rowText(r);
      textRows.push(line);
      textLayer.append(line, r < 24 ? '\n' : '');
    }
  }

  // What a screen reader is told, in the live region, when the screen changes: the text that
  // changed (from the first to the last changed cell of each row, top to bottom), then the
  // highlighted menu entry when it is another than the last told; with neither, where the
  // cursor went (its row's text when it changed rows, else the character under it). Changes
  // closer together than kQuiet are told as one.
  //
  // The highlighted entry is what a person sees as the bar: the cells of one attribute that
  // appears on one row of the screen only, three or more of them, a letter or digit among
  // them; their text from the first to the last is the entry. Where no attribute, or more
  // than one, is so, no entry is highlighted. A menu's items share one attribute and its bar
  // has another; titles, frames and key lines repeat theirs, and the mouse pointer is one cell.
  const kQuiet = 100;
  const told = { bar: null, cursor: null };
  const changed = new Map();  // row -> [first, last] changed column since the last telling
  let tellTimer = 0;

  function highlighted() {
    const rowsOf = new Map();  // attribute -> [row, first, last, count, alnum] or null (rows > 1)
    const cols = geo.columns;
    for (let r = 0; r < 25; r++) {
      for (let c = 0; c < cols; c++) {
        const i = (r * cols + c) * 2, a = cells[i + 1];
        let e = rowsOf.get(a);
        if (e === null) continue;
        if (e === undefined) rowsOf.set(a, e = [r, c, c, 0, false]);
        else if (e[0] !== r) { rowsOf.set(a, null); continue; }
        e[2] = c;
        e[3]++;
        if (/[\p{L}\p{N}]/u.test(chars[cells[i]] || '')) e[4] = true;
      }
    }
    let bar = null;
    for (const e of rowsOf.values()) {
      if (!e || e[3] < 3 || !e[4]) continue;
      if (bar) return null;
      bar = e;
    }
    if (!bar) return null;
    return { row: bar[0], col: bar[1], text: spoken(rowText(bar[0]).slice(bar[1], bar[2] + 1)) };
  }

  // Frames and shading are no words.
  const spoken = (s) => s.replace(/[\u2500-\u259F]/g, ' ').replace(/\s+/g, ' ').trim();

  function noteChanges() {
    clearTimeout(tellTimer);
    tellTimer = setTimeout(tell, kQuiet);
  }

  function tell() {
    if (!geo || geo.columns === 0) return;
    const parts = [];
    for (const r of [...changed.keys()].sort((a, b) => a - b)) {
      const [first, last] = changed.get(r);
      parts.push(spoken(rowText(r).slice(first, last + 1)));
    }
    changed.clear();
    const bar = highlighted();
    const barMoved = bar && (!told.bar || told.bar.row !== bar.row || told.bar.col !== bar.col ||
                             told.bar.text !== bar.text);
    if (barMoved) parts.push(bar.text);
    told.bar = bar;
    const here = cursor.shown ? { row: cursor.row, col: cursor.col } : null;
    if (!parts.length && here && told.cursor &&
        (here.row !== told.cursor.row || here.col !== told.cursor.col)) {
      const line = rowText(here.row);
      parts.push(here.row !== told.cursor.row ? spoken(line) : spoken(line[here.col] || ''));
    }
    told.cursor = here;
    const say = parts.filter(Boolean).join('\n');
    // The same words again are words again: a region whose text did not change says nothing.
    if (say) announcer.textContent = say === announcer.textContent ? say + '\u200b' : say;
  }

  // Rows whose characters changed get their new text; the span that changed is kept for the
  // next telling.
  function updateText(before) {
    for (let r = 0; r < 25; r++) {
      let first = -1, last = -1;
      for (let c = 0; c < geo.columns; c++) {
        const i = (r * geo.columns + c) * 2;
        if (before === null || before[i] !== cells[i]) {
          if (first < 0) first = c;
          last = c;
        }
      }
      if (first < 0) continue;
      const line = textRows[r], text = rowText(r);
      if (line.textContent !== text) line.textContent = text;
      const prev = changed.get(r);
      changed.set(r, prev ? [Math.min(first, prev[0]), Math.max(last, prev[1])] : [first, last]);
    }
  }

  function apply(buffer) {
    const b = new Uint8Array(buffer);
    const u16 = (at) => b[at] | (b[at + 1] << 8);
    const dirty = new Set();
    const before = cells.slice();
    let all = false, fresh = false, top = Infinity, bottom = -1;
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
        all = fresh = true;
        buildText();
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
        placeInput();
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
      } else if (kind === 9) {  // printouts
        const list = [];
        for (let n = b[i++]; n > 0; n--) {
          const id = u16(i), length = b[i + 2];
          list.push({ id, label: new TextDecoder().decode(b.subarray(i + 3, i + 3 + length)) });
          i += 3 + length;
        }
        showPrintouts(list);
      } else if (kind === 7) {  // bell
        frame.classList.add('bell');
        setTimeout(() => frame.classList.remove('bell'), 150);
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
        updateText(fresh ? null : before);
        noteChanges();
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
    keyRow.hidden = !touchScreen || !mayType || !connected;
    const others = pages > 1 ? ` (${pages} pages watch)` : '';
    stateText.textContent = notice ? notice
      : !connected ? 'Disconnected: the machine is off or unreachable'
      : holds ? 'Typing to the PC' + others
      : mayType ? 'Another page holds the keyboard' + others
      : 'Watching only' + others;
  }

  function say(text) {
    notice = text;
    showState();
    clearTimeout(noticeTimer);
    noticeTimer = setTimeout(() => { notice = ''; showState(); }, 4000);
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
    if (ws && ws.readyState === WebSocket.OPEN) ws.send(bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes));
  }
  const encoder = new TextEncoder();
  function sendKey(mod, name) {
    if (mod >= 2 && /^[a-z]$/.test(name)) name = name.toUpperCase();  // Ctrl-A, Alt-X
    stats.keyAt = performance.now();
    send([1, mod, ...encoder.encode(name)]);
  }

  // Text the page types (a paste, an input method's or an on-screen keyboard's characters):
  // its UTF-8 in pieces that fit the server's messages (kMaxMessage bytes with the kind and
  // flag bytes), cut between characters, each but the last saying that more follows. The
  // host types a text whole or not at all, kMaxText characters at most, and sends it no
  // further than to a key of its own: line breaks are Enter, tabs Tab.
  const kMaxMessage = 256, kMaxText = 65536;
  function typeText(text) {
    if (!mayType || !text) return;
    text = text.replace(/\r\n?/g, '\n');
    if ([...text].length > kMaxText) {
      say(`Too long to type: ${kMaxText.toLocaleString('en')} characters at most`);
      return;
    }
    const bytes = encoder.encode(text), room = kMaxMessage - 2;
    stats.keyAt = performance.now();
    for (let at = 0; at < bytes.length;) {
      let end = Math.min(bytes.length, at + room);
      while (end < bytes.length && (bytes[end] & 0xC0) === 0x80) end--;  // not inside a character
      const msg = new Uint8Array(2 + end - at);
      msg[0] = 6;
      msg[1] = end < bytes.length ? 1 : 0;
      msg.set(bytes.subarray(at, end), 2);
      send(msg);
      at = end;
    }
  }

  // Ctrl or Alt of the touch row, for the next key: one at a time, as the PC's keys are sent.
  let latch = 0;
  const latchButtons = [...keyRow.querySelectorAll('[data-latch]')];
  function setLatch(mod) {
    latch = mod;
    for (const b of latchButtons) b.setAttribute('aria-pressed', String(Number(b.dataset.latch) === mod));
  }
  function takeLatch() {
    const mod = latch;
    if (mod) setLatch(0);
    return mod;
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

  // A selection of the screen's text, for Ctrl+C to copy rather than to type.
  function textSelected() {
    const sel = getSelection();
    return sel && !sel.isCollapsed && textLayer.contains(sel.anchorNode);
  }

  document.addEventListener('keyup', (e) => { if (mayType) sendLocks(e); });
  document.addEventListener('keydown', (e) => {
    if (!mayType || e.target instanceof HTMLButtonElement || e.target instanceof HTMLInputElement) return;
    // An input method's or a dead key's: the text it makes comes as text.
    if (e.isComposing || e.keyCode === 229 || e.key === 'Dead' || e.key === 'Process') return;
    sendLocks(e);
    const ctrlKey = e.ctrlKey && !e.altKey;
    // The browser's own: Cmd on a Mac; copy with a selection; paste, which types its text.
    if (e.metaKey) return;
    if (textSelected() && ((ctrlKey && e.code === 'KeyC') || (ctrlKey && e.key === 'Insert'))) return;
    if ((ctrlKey && e.code === 'KeyV') || (e.shiftKey && !e.ctrlKey && e.key === 'Insert')) return;
    const altGraph = e.getModifierState('AltGraph');
    let mod = altGraph ? 0 : e.altKey ? 3 : e.ctrlKey ? 2 : e.shiftKey ? 1 : 0;
    let name = namedKeys[e.key];
    if (!name && mod >= 2) name = keyOfCode(e.code);
    // A character: ASCII as its key, others (é, £, ½) as pchost finds them in code page 437.
    if (!name && [...e.key].length === 1 && e.key.charCodeAt(0) >= 32 && e.key !== '\x7f') {
      name = e.key;
      mod = 0;
    }
    if (!name) return;
    e.preventDefault();
    // Back to the keys' target (from a selection of the text), so that an input method's next
    // text comes there too.
    if (document.activeElement !== input) input.focus({ preventScroll: true });
    if (mod === 0) mod = takeLatch();
    sendKey(mod, name);
  });

  // What arrives without a key of its own: an input method's text, an on-screen keyboard's
  // characters and line breaks, text dropped on the screen.
  input.addEventListener('beforeinput', (e) => {
    if (e.inputType === 'insertCompositionText') return;  // its text comes at compositionend
    e.preventDefault();
    if (!mayType) return;
    switch (e.inputType) {
      case 'insertText': {
        // A latched Ctrl or Alt with an on-screen keyboard's letter: Ctrl-A, Alt-X.
        const mod = e.data && [...e.data].length === 1 ? takeLatch() : 0;
        if (mod) sendKey(mod, e.data);
        else typeText(e.data);
        break;
      }
      case 'insertLineBreak': case 'insertParagraph': sendKey(takeLatch(), 'Enter'); break;
      case 'deleteContentBackward': sendKey(takeLatch(), 'Backspace'); break;
      case 'deleteContentForward': sendKey(takeLatch(), 'Del'); break;
      case 'insertFromPaste': case 'insertFromDrop':
        typeText(e.dataTransfer && e.dataTransfer.getData('text/plain'));
        break;
      default: break;
    }
  });
  // What an input method composed is left in the field; it is kept empty between texts.
  let composing = false;
  input.addEventListener('compositionstart', () => { composing = true; });
  input.addEventListener('compositionend', (e) => {
    composing = false;
    typeText(e.data);
    input.value = '';
  });
  input.addEventListener('input', () => { if (!composing) input.value = ''; });

  // The input method's window opens where its text would go: at the PC's cursor.
  function placeInput() {
    if (!geo || geo.columns === 0) return;
    const w = parseFloat(frame.style.width) || 0, h = parseFloat(frame.style.height) || 0;
    input.style.left = cursor.col * w / geo.columns + 'px';
    input.style.top = cursor.row * h / 25 + 'px';
    input.style.height = h / 25 + 'px';
  }

  document.addEventListener('paste', (e) => {
    e.preventDefault();
    if (mayType && e.clipboardData) typeText(e.clipboardData.getData('text/plain'));
  });
  // The screen's text as a person reads it: its rows without the blanks at their ends.
  document.addEventListener('copy', (e) => {
    if (!textSelected()) return;
    e.preventDefault();
    const text = getSelection().toString().split('\n').map((l) => l.replace(/\s+$/, '')).join('\n');
    e.clipboardData.setData('text/plain', text);
  });

  // The mouse over the screen: the cell of the 80 x 25 screen it is on, as the terminal
  // reports it (0 left, 1 middle, 2 right; a wheel step positive toward the user). With Shift
  // held the mouse selects the screen's text instead, as in a terminal whose program asked
  // for the mouse, and on a watch-only page, whose mouse the PC never gets, without; on a
  // touch screen a long press does.
  function cellOf(e) {
    const r = frame.getBoundingClientRect();
    const row = Math.min(24, Math.max(0, Math.floor((e.clientY - r.top) * 25 / r.height)));
    const col = Math.min(79, Math.max(0, Math.floor((e.clientX - r.left) * 80 / r.width)));
    return [row, col];
  }
  function sendMouse(action, e, button = 0, steps = 0) {
    if (!mayType || !geo) return;
    send([5, action, button, ...cellOf(e), steps & 0xFF]);
  }
  const buttonOf = (e) => (e.button === 1 ? 1 : e.button === 2 ? 2 : 0);
  let selecting = false;
  frame.addEventListener('mousedown', (e) => {
    selecting = e.shiftKey || !mayType;
    if (selecting) {
      // Shift and a press extends a selection; here it starts one, at the press.
      const at = document.caretPositionFromPoint ? document.caretPositionFromPoint(e.clientX, e.clientY)
        : document.caretRangeFromPoint(e.clientX, e.clientY);
      const node = at && (at.offsetNode || at.startContainer);
      if (node && textLayer.contains(node)) getSelection().collapse(node, at.offset ?? at.startOffset);
      return;
    }
    e.preventDefault();
    getSelection().removeAllRanges();
    input.focus({ preventScroll: true });
    sendMouse(0, e, buttonOf(e));
  });
  frame.addEventListener('mouseup', (e) => {
    if (selecting) return;
    e.preventDefault();
    sendMouse(1, e, buttonOf(e));
  });
  frame.addEventListener('mousemove', (e) => { if (e.buttons && !selecting) sendMouse(2, e); });
  frame.addEventListener('contextmenu', (e) => {
    if (e.pointerType !== 'touch' && !selecting) e.preventDefault();
  });
  frame.addEventListener('wheel', (e) => {
    e.preventDefault();
    if (e.deltaY !== 0) sendMouse(3, e, 0, e.deltaY > 0 ? 1 : -1);
  }, { passive: false });

  // The touch screen's row of the PC's keys. A key held repeats, as the PC's do; none of
  // them takes the focus, so the device's keyboard stays open.
  let repeat = 0;
  const stopRepeat = () => { clearTimeout(repeat); repeat = 0; };
  keyRow.addEventListener('pointerdown', (e) => {
    const b = e.target.closest('button');
    if (!b) return;
    e.preventDefault();
    if (b === deviceKeys) { showDeviceKeys(deviceKeys.getAttribute('aria-pressed') !== 'true'); return; }
    if (b.dataset.latch) { const m = Number(b.dataset.latch); setLatch(latch === m ? 0 : m); return; }
    if (!mayType) return;
    const mod = takeLatch(), name = b.dataset.key;
    sendKey(mod, name);
    stopRepeat();
    const again = () => { sendKey(mod, name); repeat = setTimeout(again, 50); };
    repeat = setTimeout(again, 500);
  });
  for (const end of ['pointerup', 'pointercancel', 'pointerleave']) keyRow.addEventListener(end, stopRepeat);
  keyRow.addEventListener('contextmenu', (e) => e.preventDefault());
  // A keyboard or switch user presses the buttons by click (detail 0): the same key, once.
  keyRow.addEventListener('click', (e) => {
    const b = e.target.closest('button');
    if (!b || e.detail !== 0) return;
    if (b === deviceKeys) showDeviceKeys(deviceKeys.getAttribute('aria-pressed') !== 'true');
    else if (b.dataset.latch) { const m = Number(b.dataset.latch); setLatch(latch === m ? 0 : m); }
    else if (mayType) sendKey(takeLatch(), b.dataset.key);
  });

  // The printouts, newest first, each a link to its PDF; a new one is told to a screen reader.
  function showPrintouts(list) {
    printoutList.replaceChildren(...list.slice().reverse().map((p) => {
      const item = document.createElement('li'), link = document.createElement('a');
      link.href = 'printout/' + p.id + '.pdf?t=' + encodeURIComponent(token);
      link.textContent = p.label;
      item.append(link);
      return item;
    }));
    printouts.hidden = list.length === 0;
    const newest = list.length ? list[list.length - 1] : null;
    if (newest && printoutsSeen >= 0 && newest.id > printoutsSeen)
      announcer.textContent = 'Printed: ' + newest.label + '. Printouts has it as PDF.';
    printoutsSeen = newest ? newest.id : 0;
  }
  printoutList.addEventListener('click', () => { printouts.open = false; });

  // The device's own keyboard, on demand: the keys' target asks for none until then.
  function showDeviceKeys(on) {
    deviceKeys.setAttribute('aria-pressed', String(on));
    input.inputMode = on ? 'text' : 'none';
    input.blur();
    if (on) input.focus({ preventScroll: true });
  }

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
  new ResizeObserver(fit).observe(stage);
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
    const body = new Uint8Array(await res.arrayBuffer());
    font = body.subarray(0, 4096);
    for (let c = 0; c < 256; c++) chars.push(String.fromCharCode(body[4096 + c * 2] | (body[4097 + c * 2] << 8)));
    const url = new URL('live', location.href);
    url.protocol = location.protocol === 'https:' ? 'wss:' : 'ws:';
    url.search = '?t=' + encodeURIComponent(token);
    url.hash = '';
    ws = new WebSocket(url);
    ws.binaryType = 'arraybuffer';
    ws.onopen = () => { connected = true; showState(); input.focus({ preventScroll: true }); };
    ws.onmessage = (m) => { stats.bytes += m.data.byteLength; apply(m.data); };
    ws.onclose = () => { connected = false; mayType = false; holds = false; showState(); };
  }
  connect();
})();
