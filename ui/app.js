'use strict';
// Page core: constants, helpers, local storage, the session with its save and live push,
// engine start/stop, toasts; then the page-wide behaviour of the layout (views, dialogs,
// theme, selection) and the start-up sequence.

// ---- Command bridge ---------------------------------------------------------------------
const invoke = window.__VINDLE__.core.invoke;

// ---- Constants ---------------------------------------------------------------------------
const BUS = ['A1', 'A2', 'A3', 'A4', 'A5', 'B1', 'B2', 'B3'];
const HW = 5;
const VIEWS = ['mixer', 'routing', 'network', 'presets'];
const FORMATS = ['int16', 'int24', 'int32', 'float32', 'float64'];
const FMIN = -600;
const FMAX = 120;
const COLORS = ['#e5484d', '#f76b15', '#ffc53d', '#46a758', '#12a594', '#0090ff', '#8e4ec6', '#d6409f'];

// ---- Page-wide state ---------------------------------------------------------------------
let preset;
let devices = { inputs: [], outputs: [] };
let running = false;
let sel = { kind: 'strip', i: 0 };
let lastWarn = '';
let saveTimer = null;
let pushInFlight = false;
let pushWanted = false;

// ---- Small helpers -----------------------------------------------------------------------
const $ = (selector, root = document) => root.querySelector(selector);
const $$ = (selector, root = document) => [...root.querySelectorAll(selector)];

function esc(value) {
  if (value === null || value === undefined) return '';
  return String(value).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');
}

const icon = (name) => `<svg class="i" aria-hidden="true"><use href="#i-${name}"/></svg>`;
const devName = (name) => name ?? '';
const isVirtualDev = (name) => /cable|virtual|voicemeeter|blackhole|loopback/i.test(name);
const stripLabel = (i) => `In ${i + 1}`;
const label = (kind, i) => (kind === 'strip' ? stripLabel(i) : BUS[i]);

function metaOf(kind, i) {
  const list = kind === 'strip' ? preset?.strip_meta : preset?.bus_meta;
  return (list && list[i]) || {};
}
function tagColor(kind, i) {
  const color = metaOf(kind, i).color;
  return typeof color === 'string' && /^#[0-9a-fA-F]{6}$/.test(color) ? color : '';
}
function tagStyle(kind, i) {
  const color = tagColor(kind, i);
  return color ? ` style="--tag:${color}"` : '';
}
const tagName = (kind, i) => metaOf(kind, i).name ?? '';

function offDev(kind, i) {
  const name = kind === 'strip' ? preset.inputs[i] : preset.outputs[i];
  const list = kind === 'strip' ? devices.inputs : devices.outputs;
  if (name !== null && name !== undefined) return list.length > 0 && !list.includes(name);
  return (kind === 'strip' ? stripKind(i) : busKind(i)) === 'device';
}

const netIn = (i) => preset.vban_in.find((s) => s.strip === i);
const netOut = (b) => preset.vban_out.filter((s) => s.bus === b && s.strip === null);

function opts(names, selected, none) {
  let out = `<option value="">${none}</option>`;
  if (selected && !names.includes(selected)) {
    out += `<option value="${esc(selected)}" selected>${esc(selected)} (not connected)</option>`;
  }
  for (const name of names) {
    out += `<option value="${esc(name)}"${name === selected ? ' selected' : ''}>${esc(name)}</option>`;
  }
  return out;
}

// ---- Local storage -----------------------------------------------------------------------
const store = {
  get(key, fallback) {
    try {
      const text = localStorage.getItem(key);
      if (text === null) return fallback;
      const value = JSON.parse(text);
      return value === null ? fallback : value;
    } catch {
      return fallback;
    }
  },
  set(key, value) {
    try {
      localStorage.setItem(key, JSON.stringify(value));
    } catch {
      // A refused write (storage full or disabled) leaves the previous value in place.
    }
  },
};

// ---- Toasts ------------------------------------------------------------------------------
function homeToasts() {
  const box = $('#toasts');
  const open = $$('dialog[open]');
  const host = open.length ? open[open.length - 1] : document.body;
  if (box.parentElement !== host) {
    const showing = box.matches(':popover-open');
    host.append(box);
    if (showing) box.showPopover();
  }
  return box;
}

function toast(message, { kind = '', action, onAction, ms = 5000 } = {}) {
  const el = document.createElement('div');
  el.className = kind === 'err' ? 'toast err' : 'toast';
  el.setAttribute('role', kind === 'err' ? 'alert' : 'status');
  el.innerHTML = `<span>${esc(message)}</span>` + (action ? ` <button class="btn sm" type="button">${esc(action)}</button>` : '');
  const dismiss = () => leave(el);
  if (action) {
    el.querySelector('button').addEventListener('click', () => {
      onAction?.();
      dismiss();
    });
  }
  const box = homeToasts();
  box.append(el);
  // Re-show the popover so it is the newest top-layer element, above any open dialog.
  if (box.matches(':popover-open')) box.hidePopover();
  box.showPopover();
  setTimeout(dismiss, kind === 'err' ? Math.max(ms, 8000) : ms);
}

document.addEventListener('close', () => setTimeout(homeToasts), true);

// ---- Session -----------------------------------------------------------------------------
function save() {
  clearTimeout(saveTimer);
  saveTimer = setTimeout(() => store.set('vw.session', preset), 300);
}

async function pushGraph() {
  save();
  if (pushInFlight) {
    pushWanted = true;
    return;
  }
  pushInFlight = true;
  try {
    await invoke('set_graph', { graph: preset.graph });
  } catch (error) {
    toast(`Could not update the mix: ${error}`, { kind: 'err' });
  }
  pushInFlight = false;
  if (pushWanted) {
    pushWanted = false;
    pushGraph();
  }
}

function setState(state, text) {
  $('#state').dataset.state = state;
  $('#state-text').textContent = text;
  const go = $('#go');
  go.setAttribute('aria-pressed', String(running));
  go.innerHTML = running ? `${icon('stop')}Stop` : `${icon('play')}Start`;
  syncPower();
}

async function start() {
  setState('starting', 'Starting…');
  try {
    const warnings = await invoke('start', { preset });
    running = true;
    const status = await invoke('status', {});
    setState('running', `Running · ${status.rate / 1000} kHz`);
    const text = (warnings || []).join(' ');
    if (text && text !== lastWarn) toast(text, { kind: 'err', ms: 12000 });
    lastWarn = text;
    renderNetwork();
  } catch (error) {
    running = false;
    setState('error', 'Not running');
    toast(`Couldn't start audio: ${error}`, { kind: 'err' });
  }
}

async function stop() {
  try {
    await invoke('stop', {});
  } catch (error) {
    toast(`Couldn't stop: ${error}`, { kind: 'err' });
  }
  running = false;
  setState('stopped', 'Stopped');
  renderNetwork();
}

const toggleEngine = () => (running ? stop() : start());

async function restartIfRunning() {
  save();
  if (running) await start();
}

async function restartNow() {
  try {
    devices = await invoke('devices', {});
  } catch {
    // The old list stays.
  }
  lastWarn = '';
  renderAll();
  if (!running) {
    toast('Device list refreshed. Turn audio on to start.');
    return;
  }
  await start();
  if (running) toast('Audio engine restarted');
}

async function restartEngine() {
  const buttons = $$('[data-restart]');
  buttons.forEach((b) => b.classList.add('busy'));
  try {
    await restartNow();
  } finally {
    buttons.forEach((b) => b.classList.remove('busy'));
  }
}

function withDefaults(p) {
  const tone = () => ({ bass: 0, mid: 0, treble: 0 });
  for (const s of p.graph.strips) {
    s.tone ??= tone();
    for (const [key, value] of Object.entries(PADS)) s[key] ??= { ...value };
  }
  for (const b of p.graph.buses) b.tone ??= tone();
  p.bind_ip ??= '';
  p.sample_rate ??= 0;
  const metas = (old, base) => Array.from({ length: 8 }, (_, i) => ({ ...base, ...(old && old[i]) }));
  p.strip_meta = metas(p.strip_meta, { kind: '', name: '', app_exe: '', cable_instance: '', color: '' });
  p.bus_meta = metas(p.bus_meta, { kind: '', name: '', color: '' });
  for (const s of p.vban_in) s.enabled ??= true;
  for (const s of p.vban_out) {
    s.enabled ??= true;
    s.strip ??= null;
  }
  return p;
}

function setPath(path, value) {
  const keys = path.split('.');
  let at = preset;
  for (const key of keys.slice(0, -1)) at = at[key];
  at[keys[keys.length - 1]] = value;
}

async function copy(text, what) {
  try {
    await navigator.clipboard.writeText(text);
    toast(`${what} copied`);
  } catch {
    toast('Copy failed; select the text and press Ctrl+C.', { kind: 'err' });
  }
}

document.addEventListener('click', (event) => {
  if (event.target.closest('[data-restart]')) restartEngine();
});

// ---- Layout: views, dialogs, theme, selection ------------------------------------------
let focusBeforeDialog = null;

function openDialog(dialog) {
  focusBeforeDialog = document.activeElement;
  dialog.showModal();
}

function confirmDialog(title, text, yes) {
  const dialog = $('#confirm');
  $('#confirm-title').textContent = title;
  $('#confirm-text').textContent = text;
  $('#confirm-yes').textContent = yes;
  dialog.returnValue = '';
  const answer = new Promise((resolve) => {
    dialog.addEventListener('close', () => resolve(dialog.returnValue === 'yes'), { once: true });
  });
  openDialog(dialog);
  return answer;
}

function showView(view) {
  for (const tab of $$('.tabs [role="tab"]')) {
    const selected = tab.dataset.view === view;
    tab.setAttribute('aria-selected', String(selected));
    tab.tabIndex = selected ? 0 : -1;
    $(`#view-${tab.dataset.view}`).hidden = !selected;
  }
  store.set('vw.view', view);
  if (view === 'network') checkFirewall();
}

function applyTheme(theme) {
  const t = theme ?? (matchMedia('(prefers-color-scheme: light)').matches ? 'light' : 'dark');
  document.documentElement.dataset.theme = t;
  const other = t === 'dark' ? 'light' : 'dark';
  const button = $('#theme');
  button.setAttribute('aria-label', `Switch to ${other} theme`);
  button.innerHTML = icon(other === 'light' ? 'sun' : 'moon');
}

function toggleTheme() {
  const next = document.documentElement.dataset.theme === 'dark' ? 'light' : 'dark';
  store.set('vw.theme', next);
  applyTheme(next);
}

function markSel() {
  const name = `${sel.kind}-${sel.i}`;
  for (const el of $$('[data-sel]')) el.classList.toggle('sel', el.dataset.sel === name);
}

function renderAll() {
  renderMixer();
  renderMatrix();
  renderNetwork();
  renderPresets();
  renderEasy();
}

function rerender() {
  setTimeout(() => {
    const id = document.activeElement?.id;
    renderAll();
    if (id) document.getElementById(id)?.focus();
  });
}

function syncPressed(selector, on) {
  for (const el of $$(selector)) el.setAttribute('aria-pressed', String(on));
}

$('#go').addEventListener('click', toggleEngine);
$('#theme').addEventListener('click', toggleTheme);
$('#help').addEventListener('click', () => openDialog($('#keys')));
$('.tabs').addEventListener('click', (event) => {
  const tab = event.target.closest('[role="tab"]');
  if (tab) showView(tab.dataset.view);
});
$('.tabs').addEventListener('keydown', (event) => {
  if (event.key !== 'ArrowRight' && event.key !== 'ArrowLeft') return;
  const at = VIEWS.indexOf(store.get('vw.view', 'mixer'));
  const step = event.key === 'ArrowRight' ? 1 : -1;
  const next = at < 0 ? (step > 0 ? 0 : VIEWS.length - 1) : (at + step + VIEWS.length) % VIEWS.length;
  showView(VIEWS[next]);
  $(`#tab-${VIEWS[next]}`).focus();
});
for (const dialog of $$('dialog')) {
  dialog.addEventListener('close', () => {
    if (focusBeforeDialog && typeof focusBeforeDialog.focus === 'function') focusBeforeDialog.focus();
    focusBeforeDialog = null;
  });
  dialog.addEventListener('click', (event) => {
    if ((event.target === dialog && dialog.id !== 'setup') || event.target.closest('[data-close]')) dialog.close();
  });
}
const selectChannel = (event) => {
  const card = event.target.closest('[data-sel]');
  if (!card) return;
  const [kind, i] = card.dataset.sel.split('-');
  sel = { kind, i: Number(i) };
  markSel();
};
document.addEventListener('focusin', selectChannel);
document.addEventListener('pointerdown', selectChannel);

// ---- Views and loops that later scripts fill -------------------------------------------
// Each is replaced by its own script; until then the page runs without it.
let PADS = { color: { x: 0, y: 0 }, modulation: { x: 0, y: -1 }, position: { x: 0, y: 0 } };
function renderMixer() {}
function renderMatrix() {}
function renderNetwork() {}
function renderPresets() {}
function renderEasy() {}
function drawHeard() {}
function statusLoop() {}
function meterLoop() {}
function mediaLoop() {}
function syncPower() {}
function stripKind() { return 'device'; }
function busKind() { return 'device'; }
function initEasy() {}
function initSettings() {}
function openSetup() {}
function checkFirewall() {}
function leave(el) { el.remove(); }

// ---- Start-up ----------------------------------------------------------------------------
async function startUp() {
  applyTheme(store.get('vw.theme', null));
  matchMedia('(prefers-color-scheme: light)').addEventListener('change', () => applyTheme(store.get('vw.theme', null)));
  try {
    preset = withDefaults(await invoke('normalize', { preset: store.get('vw.session', {}) }));
  } catch {
    try {
      preset = withDefaults(await invoke('normalize', { preset: {} }));
    } catch {
      return;  // the bridge itself is not working
    }
  }
  try {
    devices = await invoke('devices', {});
  } catch (error) {
    toast(`Could not list audio devices: ${error}`, { kind: 'err' });
  }
  invoke('set_close_to_tray', { on: store.get('vw.tray', true) }).catch(() => {});
  showView(store.get('vw.view', 'mixer'));
  setState('stopped', 'Stopped');
  renderAll();
  drawHeard([], 'Press Find incoming streams to see what other computers send here.');
  await pushGraph();
  meterLoop();
  statusLoop();
  mediaLoop();
  initEasy();
  initSettings();
  if (!store.get('vw.welcomed', false)) openSetup();
}

window.addEventListener('DOMContentLoaded', startUp);
