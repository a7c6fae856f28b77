// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
// The panel's page: talks only to the documented API (/api/boards,
// /api/events and the history download).
'use strict';

const MODES = ['0 terminal count', '1 one-shot', '2 rate generator',
  '3 square wave', '4 soft strobe', '5 hard strobe'];
const WINDOWS = [5, 10, 30, 60];
const state = {
  boards: new Map(), cards: new Map(), token: sessionStorage.getItem('ormpanel-token') || '',
  readOnly: false,
};
const READ_ONLY = 'This panel is read-only: it shows the boards but changes nothing.';

const $ = (id) => document.getElementById(id);
function el(tag, attrs = {}, ...children) {
  const node = document.createElement(tag);
  for (const [k, v] of Object.entries(attrs)) {
    if (v === undefined || v === null || v === false) continue;
    if (k === 'class') node.className = v;
    else if (k === 'text') node.textContent = v;
    else if (k.startsWith('on')) node.addEventListener(k.slice(2), v);
    else node.setAttribute(k, v === true ? '' : v);
  }
  for (const c of children) if (c !== null && c !== undefined) node.append(c);
  return node;
}
const svg = (tag, attrs = {}) => {
  const node = document.createElementNS('http://www.w3.org/2000/svg', tag);
  for (const [k, v] of Object.entries(attrs)) node.setAttribute(k, v);
  return node;
};
const bit = (value, n) => Math.floor(value / 2 ** n) % 2;

function headers(json) {
  const h = {};
  if (json) h['Content-Type'] = 'application/json';
  if (state.token) h.Authorization = 'Bearer ' + state.token;
  return h;
}

async function api(method, path, body) {
  const response = await fetch(path, {
    method, headers: headers(body !== undefined),
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  if (response.status === 401) askForToken();
  const text = await response.text();
  let data = null;
  try { data = JSON.parse(text); } catch (e) { data = null; }
  if (!response.ok) throw new Error((data && data.error) || `${method} ${path}: ${response.status}`);
  return data;
}

// An error shown in `box` with a button that dismisses it; `source` says
// what the error is about, so that only what cleared it removes it.
function showError(box, text, source) {
  box.dataset.source = text ? source || '' : '';
  if (!text) { box.replaceChildren(); return; }
  box.replaceChildren(el('span', { text }), el('button', {
    type: 'button', class: 'dismiss', 'aria-label': 'Dismiss the message', text: '×',
    onclick: () => showError(box, ''),
  }));
}
function showMessage(text, source) { showError($('message'), text, source); }
function errorText(box) { return box.firstChild ? box.firstChild.textContent : ''; }
function setStatus(text) { $('status').textContent = text; }

// The token form, saying whether the token given was refused or none was.
function askForToken() {
  const form = $('token-form');
  $('token-note').textContent = state.token
    ? 'The token was refused: enter the right one.'
    : 'This panel needs its access token.';
  setStatus(state.token ? 'Token refused' : 'Token needed');
  if (form.hidden) {
    form.hidden = false;
    $('token').focus();
  }
}

// ---- Board cards -------------------------------------------------------------

// The board's latest state: handlers outlive renders, names change with indices.
function current(board) { return state.boards.get(board.key) || board; }
function boardPath(board) { return '/api/boards/' + encodeURIComponent(board.name); }
// Titled by name (location, or serial:X): an index changes as boards come and go.
function boardTitle(board) { return `Board ${board.name} (${board.model})`; }
function indexText(board) {
  return board.index === null ? 'no index (not on the bus)' : `index ${board.index}`;
}

async function write(board, path, body, what) {
  const card = state.cards.get(board.key);
  try {
    const reply = await api('PUT', boardPath(board) + path, body);
    if (card) showError(card.error, '');
    if ($('message').dataset.source === 'write') showMessage('');
    return reply;
  } catch (e) {
    const text = `${what}: ${e.message}`;
    if (card) showError(card.error, text, 'write');
    showMessage(`${boardTitle(board)}: ${text}`, 'write');
    return null;
  }
}

function lineByte(board, byte) { return Math.floor(board.lines / 2 ** (8 * byte)) % 256; }

// Redraws the bytes when their layout changed; otherwise only the lines'
// levels, so that the focus stays where it is.
function renderLines(card, board) {
  const layout = `${board.dio_bytes}|${board.outputs}|${board.tristate}|${board.connected}|${state.readOnly}`;
  if (card.linesLayout === layout) {
    for (const node of card.lines.querySelectorAll('[data-line]')) {
      const n = Number(node.dataset.line);
      const high = bit(board.lines, n) === 1;
      node.classList.toggle('high', high);
      if (node.getAttribute('role') === 'switch') node.setAttribute('aria-checked', String(high));
      else node.setAttribute('aria-label', `Line ${n} ${high ? 'high' : 'low'}`);
    }
    return;
  }
  card.linesLayout = layout;
  const box = card.lines;
  // The rebuild keeps the keyboard focus on the control that had it.
  const focused = box.contains(document.activeElement) ? document.activeElement.getAttribute('aria-label') : null;
  const locked = !board.connected || state.readOnly;
  box.replaceChildren();
  for (let byte = board.dio_bytes - 1; byte >= 0; --byte) {
    const output = !board.tristate && bit(board.outputs, byte) === 1;
    const first = 8 * byte;
    const direction = el('select', {
      'aria-label': `Byte ${byte} direction`, disabled: locked, title: state.readOnly ? READ_ONLY : undefined,
      onchange: async (event) => {
        const now = current(board);
        const out = event.target.value === 'output';
        const mask = out ? now.outputs | (1 << byte) : now.outputs & ~(1 << byte);
        const reply = await write(now, '/config', { mask, initial: now.lines }, `Byte ${byte} direction`);
        if (reply) updateBoard(reply); else event.target.value = output ? 'output' : 'input';
      },
    }, el('option', { value: 'input', text: 'Input', selected: !output }),
    el('option', { value: 'output', text: 'Output', selected: output }));
    const row = el('div', { class: 'byte-row' }, direction);
    for (let n = first + 7; n >= first; --n) {
      const high = bit(board.lines, n) === 1;
      if (output) {
        row.append(el('button', {
          class: 'line' + (high ? ' high' : ''), type: 'button', role: 'switch',
          'aria-checked': String(high), 'aria-label': `Line ${n}`, title: state.readOnly ? READ_ONLY : `Line ${n}`,
          disabled: locked, 'data-line': n, text: String(n),
          onclick: async () => {
            const now = current(board);
            const reply = await write(now, `/lines/${n}`, { value: bit(now.lines, n) ? 0 : 1 }, `Line ${n}`);
            if (reply) updateBoard(reply);
          },
        }));
      } else {
        row.append(el('span', {
          class: 'line' + (high ? ' high' : ''), role: 'img', 'data-line': n,
          'aria-label': `Line ${n} ${high ? 'high' : 'low'}`, title: `Line ${n} (input)`, text: String(n),
        }));
      }
    }
    box.append(el('fieldset', { class: 'byte' },
      el('legend', { text: `Byte ${byte}: lines ${first + 7}–${first}, ${output ? 'output' : 'input'}` }), row));
  }
  if (focused) {
    const again = [...box.querySelectorAll('[aria-label]')].find((node) => node.getAttribute('aria-label') === focused);
    if (again) again.focus();
  }
}

function counterRow(card, board, block, counter) {
  const id = `${block}/${counter}`;
  const known = board.counters.find((c) => c.block === block && c.counter === counter) || {};
  const locked = !board.connected || state.readOnly;
  const why = state.readOnly ? READ_ONLY : undefined;
  // A counter the panel never set shows no mode: its mode is not known.
  const unset = known.mode === undefined || known.mode === null;
  const mode = el('select', { 'aria-label': `Counter ${id} mode`, disabled: locked, title: why },
    el('option', { value: '', text: 'not set', disabled: true, selected: unset }),
    ...MODES.map((text, m) => el('option', { value: m, text, selected: known.mode === m })));
  const load = el('input', {
    type: 'number', min: 0, max: 65535, value: known.load ?? '', placeholder: 'load',
    'aria-label': `Counter ${id} load`, disabled: locked, title: why,
  });
  const value = el('output', { 'aria-label': `Counter ${id} value`, 'aria-live': 'off' });
  const set = el('button', {
    type: 'button', text: 'Set', 'aria-label': `Set counter ${id}`, disabled: locked, title: why,
    onclick: async () => {
      if (mode.value === '') { showError(card.error, `Counter ${id}: choose a mode first.`, 'write'); return; }
      const body = { mode: Number(mode.value) };
      if (load.value !== '') body.load = Number(load.value);
      const reply = await write(current(board), `/counters/${block}/${counter}`, body, `Counter ${id}`);
      if (reply) showCounter(card, reply);
    },
  });
  const watch = el('button', {
    type: 'button', text: 'Read', 'aria-label': `Read counter ${id}`, disabled: !board.connected,
    onclick: async () => {
      try { showCounter(card, await api('GET', `${boardPath(current(board))}/counters/${block}/${counter}`)); }
      catch (e) { showError(card.error, `Counter ${id}: ${e.message}`, 'write'); }
    },
  });
  card.counterOutputs.set(id, { value, last: null });
  if (known.value !== undefined && known.value !== null) showCounter(card, { block, counter, value: known.value });
  return el('div', { class: 'counter' }, el('span', { class: 'name', text: `Counter ${id}` }),
    mode, load, set, watch, value);
}

// The count, the pulses counted since the counter was set (the library's
// 64-bit total) and the frequency counted from the totals over the server's
// gate. Where a read may have missed whole wraps the page says so instead of
// showing a figure.
function hertz(value) {
  return value >= 1000 ? (value / 1000).toFixed(3) + ' kHz' : value.toFixed(1) + ' Hz';
}

function showCounter(card, reading) {
  const entry = card.counterOutputs.get(`${reading.block}/${reading.counter}`);
  if (!entry || reading.value === null || reading.value === undefined) return;
  let text = String(reading.value);
  entry.value.title = '';
  if (reading.total !== null && reading.total !== undefined) text += ` · total ${reading.total}`;
  if (reading.ambiguous) {
    text += ' · frequency unknown';
    entry.value.title = 'The count may have wrapped between reads: poll faster to count it.';
  } else if (reading.frequency !== null && reading.frequency !== undefined) {
    text += ` · ${hertz(reading.frequency)} ± ${hertz(reading.frequency_uncertainty || 0)}`;
  }
  entry.value.textContent = text;
}

function renderCounters(card, board) {
  const layout = `${board.counter_blocks}|${board.connected}|${state.readOnly}`;
  if (card.countersLayout === layout) return;
  card.countersLayout = layout;
  card.counters.replaceChildren();
  card.counterOutputs = new Map();
  if (board.counter_blocks === 0) return;
  const grid = el('div', { class: 'counters' });
  for (let block = 0; block < board.counter_blocks; ++block)
    for (let counter = 0; counter < 3; ++counter) grid.append(counterRow(card, board, block, counter));
  card.counters.append(el('h3', { text: 'Counters' }), grid);
}

function renderCard(board) {
  let card = state.cards.get(board.key);
  if (!card) {
    const heading = el('h2', { id: `title-${state.cards.size}` });
    const root = el('section', { class: 'board', 'aria-labelledby': heading.id });
    card = {
      root, heading, facts: el('p', { class: 'facts' }), connection: el('span', { class: 'state' }),
      error: el('div', { class: 'board-error', role: 'alert' }), lines: el('div'),
      counters: el('div'), wave: null, history: [], window: 10, counterOutputs: new Map(),
      empty: el('p', { class: 'facts', text: 'This board has no digital lines and no counters.', hidden: true }),
    };
    root.append(el('div', { class: 'board-head' }, heading, card.connection), card.facts, card.error,
      card.empty, card.lines, card.counters);
    if (board.dio_bytes > 0) {
      root.append(waveform(card, board));
      loadHistory(card, board);
    }
    state.cards.set(board.key, card);
    $('boards').append(root);
  }
  card.heading.textContent = boardTitle(board);
  card.facts.textContent = [indexText(board), `model ${board.model}`, `product 0x${board.product_id.toString(16).padStart(4, '0')}`,
    `location ${board.location || '—'}`, `serial ${board.serial || '—'}`,
    `${board.dio_bytes * 8} lines`, `${board.counter_blocks} counter blocks`].join(' · ');
  card.connection.textContent = board.connected ? 'Connected' : 'Disconnected';
  card.connection.className = 'state ' + (board.connected ? 'on' : 'off');
  card.root.classList.toggle('gone', !board.connected);
  card.root.setAttribute('aria-disabled', String(!board.connected));
  // The board's own error shows while the server reports it and goes when it is cleared.
  if (board.error) showError(card.error, board.error, 'board');
  else if (card.error.dataset.source === 'board') showError(card.error, '');
  card.empty.hidden = board.dio_bytes > 0 || board.counter_blocks > 0;
  renderLines(card, board);
  renderCounters(card, board);
  renderPreset(card, board);
  return card;
}

// ---- Preset ------------------------------------------------------------------

// A board cannot report its output mask, tristate or counter modes: "matches"
// compares the lines as read and what this panel itself last set.
const PRESET_TEXT = {
  matches: 'Preset: matches', differs: 'Preset: differs', unknown: 'Preset: not known (set it to know)',
  invalid: 'Preset: does not fit this board',
};
const PRESET_NOTE = 'Compares the lines as read and what this panel last set; the board cannot report its mask, tristate or counter modes.';

function renderPreset(card, board) {
  if (!card.preset) {
    card.preset = el('p', { class: 'facts', title: PRESET_NOTE });
    card.presetText = el('span');
    card.presetButton = el('button', { type: 'button', text: 'Apply preset' });
    card.presetButton.addEventListener('click', async () => {
      const now = current(board);
      try {
        updateBoard(await api('POST', boardPath(now) + '/preset', {}));
        showError(card.error, '');
      } catch (e) {
        showError(card.error, `Apply preset: ${e.message}`, 'write');
      }
    });
    card.preset.append(card.presetText, ' ', card.presetButton);
    card.facts.after(card.preset);
  }
  const status = board.preset || 'none';
  card.preset.hidden = status === 'none';
  card.presetText.textContent = PRESET_TEXT[status] || `Preset: ${status}`;
  card.presetButton.disabled = !board.connected || state.readOnly || status === 'invalid';
  card.presetButton.title = state.readOnly ? READ_ONLY : PRESET_NOTE;
}

function updateBoard(board) {
  const before = state.boards.get(board.key);
  // Events carry no preset state: the last list's stands until the next.
  if (board.preset === undefined && before) board.preset = before.preset;
  state.boards.set(board.key, board);
  const card = renderCard(board);
  if (!before || before.lines !== board.lines) addSample(card, Date.now() / 1000, board.lines);
  $('no-boards').hidden = state.boards.size > 0;
}

// ---- Waveform ----------------------------------------------------------------

const ROW = 16;
const LABEL = 48;

function waveform(card, board) {
  const lines = board.dio_bytes * 8;
  card.wave = svg('svg', {
    class: 'wave', viewBox: `0 0 600 ${lines * ROW + 16}`, role: 'img',
    'aria-label': `Waveform of the lines over the last ${card.window} seconds`,
  });
  const windowSelect = el('select', {
    'aria-label': 'Waveform window',
    onchange: (e) => { card.window = Number(e.target.value); card.wave.setAttribute('aria-label', `Waveform of the lines over the last ${card.window} seconds`); },
  }, ...WINDOWS.map((s) => el('option', { value: s, text: `${s} s`, selected: s === card.window })));
  const download = (format) => el('button', {
    type: 'button', text: `Download ${format.toUpperCase()}`,
    onclick: () => downloadHistory(state.boards.get(board.key), card, format),
  });
  return el('div', {}, el('h3', { text: 'Lines over time' }),
    el('div', { class: 'wave-tools' }, el('label', { text: 'Window ' }, windowSelect), download('csv'), download('vcd')),
    card.wave);
}

function addSample(card, time, value) {
  card.history.push({ time, value });
  const keep = Math.max(...WINDOWS) + 5;
  while (card.history.length > 2 && card.history[1].time < time - keep) card.history.shift();
}

// The server's record of the lines (up to its longest window) goes before
// what the page has seen itself, so that the waveform shows the time before
// the page was opened too.
async function loadHistory(card, board) {
  try {
    const response = await fetch(`${boardPath(board)}/history?format=csv&seconds=${Math.max(...WINDOWS)}`,
      { headers: headers(false) });
    if (!response.ok) return;
    const rows = (await response.text()).trim().split('\n').slice(1).map((row) => row.split(','));
    if (rows.length === 0) return;
    const start = Date.parse(rows[0][2]) / 1000;
    if (!Number.isFinite(start)) return;
    const seen = card.history.length ? card.history[0].time : Infinity;
    const older = rows.map(([t, lines]) => ({ time: start + Number(t), value: Number.parseInt(lines, 16) }))
      .filter((s) => s.time < seen && Number.isFinite(s.value));
    card.history.unshift(...older);
  } catch (e) {
    // The waveform starts with what the page sees itself.
  }
}

// The value at `start`: the last change at or before it (else the first known).
function valueAt(history, start) {
  let value = history.length ? history[0].value : null;
  for (const s of history) if (s.time <= start) value = s.value;
  return value;
}

function drawWave(card, board) {
  if (!card.wave) return;
  const lines = board.dio_bytes * 8;
  const now = Date.now() / 1000;
  const start = now - card.window;
  // One unit of the drawing is one pixel of the page: the labels keep their
  // size on a phone's narrow screen.
  const width = Math.max(200, Math.round(card.wave.clientWidth || 600));
  const height = lines * ROW + 16;
  card.wave.setAttribute('viewBox', `0 0 ${width} ${height}`);
  const x = (t) => LABEL + ((Math.max(t, start) - start) / card.window) * (width - LABEL - 4);
  const first = valueAt(card.history, start);
  const changes = card.history.filter((s) => s.time > start);
  const parts = [];
  for (let n = 0; n < lines; ++n) {
    // Highest line on top, as in the bytes above.
    const y0 = (lines - 1 - n) * ROW + 13;
    const level = (v) => y0 - bit(v, n) * (ROW - 6);
    const label = svg('text', { x: 2, y: y0 });
    label.textContent = `line ${n}`;
    parts.push(label);
    if (first === null) continue;
    // Steps only: a level holds until the next change, then drops or rises at once.
    let points = `${x(start).toFixed(1)},${level(first)}`;
    let last = first;
    for (const s of changes) {
      points += ` ${x(s.time).toFixed(1)},${level(last)} ${x(s.time).toFixed(1)},${level(s.value)}`;
      last = s.value;
    }
    points += ` ${x(now).toFixed(1)},${level(last)}`;
    parts.push(svg('polyline', { points }));
  }
  const axis = svg('text', { x: LABEL, y: lines * ROW + 14 });
  axis.textContent = `−${card.window} s … now`;
  parts.push(axis);
  card.wave.replaceChildren(...parts);
}

async function downloadHistory(board, card, format) {
  try {
    const response = await fetch(`${boardPath(board)}/history?format=${format}&seconds=${card.window}`,
      { headers: headers(false) });
    if (!response.ok) throw new Error((await response.json()).error);
    // The server's file name: a board's name may hold characters (a serial
    // number's '/' or ':') that do not belong in one.
    const named = /filename="([^"]+)"/.exec(response.headers.get('Content-Disposition') || '');
    const url = URL.createObjectURL(await response.blob());
    const link = el('a', { href: url, download: named ? named[1] : `board.${format}` });
    document.body.append(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(url), 10000);
  } catch (e) {
    showError(card.error, `Download: ${e.message}`, 'write');
  }
}

function drawAll() {
  for (const [key, card] of state.cards) drawWave(card, state.boards.get(key));
}

// ---- Live updates --------------------------------------------------------------

function showDiscovery(error) {
  showError($('discovery'), error ? `${error} The boards are shown as last seen; the panel keeps trying.` : '', 'discovery');
}

async function reload() {
  try {
    const response = await fetch('/api/boards', { headers: headers(false) });
    if (response.status === 401) askForToken();
    if (!response.ok) throw new Error(`GET /api/boards: ${response.status}`);
    const readOnly = response.headers.get('Ormel-Read-Only') === '1';
    if (readOnly !== state.readOnly) {
      state.readOnly = readOnly;
      $('read-only').hidden = !readOnly;
    }
    showDiscovery(response.headers.get('Ormel-Discovery-Error'));
    const boards = await response.json();
    for (const board of boards) updateBoard(board);
    $('no-boards').hidden = boards.length > 0;
    if ($('message').dataset.source === 'reload') showMessage('');
  } catch (e) {
    showMessage(`Cannot read the boards: ${e.message}`, 'reload');
  }
}

function connect() {
  const url = '/api/events' + (state.token ? '?access_token=' + encodeURIComponent(state.token) : '');
  const source = new EventSource(url);
  source.onopen = () => { setStatus('Live'); reload(); };
  source.onerror = () => {
    if (source.readyState !== EventSource.CLOSED) {
      setStatus('Connection lost; reconnecting…');
      return;
    }
    // Refused outright (the browser gives no status): ask why, then ask for
    // the token or try again.
    source.close();
    fetch('/api/boards', { headers: headers(false) }).then((response) => {
      if (response.status === 401) return askForToken();
      setStatus('Connection lost; reconnecting…');
      setTimeout(connect, 2000);
    }, () => {
      setStatus('Connection lost; reconnecting…');
      setTimeout(connect, 2000);
    });
  };
  source.addEventListener('lines', (event) => {
    const data = JSON.parse(event.data);
    const board = state.boards.get(data.key);
    if (!board) return;
    board.lines = data.value;
    const card = state.cards.get(data.key);
    addSample(card, data.time, data.value);
    renderLines(card, board);
  });
  source.addEventListener('board', (event) => updateBoard(JSON.parse(event.data)));
  source.addEventListener('discovery', (event) => showDiscovery(JSON.parse(event.data).error));
  source.addEventListener('counter', (event) => {
    const data = JSON.parse(event.data);
    for (const [key, board] of state.boards)
      if (board.name === data.board) showCounter(state.cards.get(key), data);
  });
}

$('token-form').addEventListener('submit', (event) => {
  event.preventDefault();
  state.token = $('token').value.trim();
  sessionStorage.setItem('ormpanel-token', state.token);
  $('token-form').hidden = true;
  location.reload();
});

connect();
setInterval(drawAll, 200);
