'use strict';
// Page core: the command bridge, the page-wide constants, state and small helpers that every
// later script reads directly (the ten scripts share one global scope).

const invoke = window.__VINDLE__.core.invoke;
// The user's own system, which the native side reports once with the bridge. A text that names
// that system (its defaults, prompts, devices, theme) takes its words through sysText; texts that
// another copy, a file or a peer reads do not.
const ON_WINDOWS = window.__VINDLE__.system === 'windows';
const sysText = (onWindows, onLinux) => (ON_WINDOWS ? onWindows : onLinux);
// The busy text of a step that Windows asks the user to allow; elsewhere nothing is asked.
const askingText = (doing) => sysText(`${doing}. Approve the Windows prompt if it appears…`, `${doing}…`);

const BUS = ['A1', 'A2', 'A3', 'A4', 'A5', 'B1', 'B2', 'B3'];
const HW = 5;
const VIEWS = ['mixer', 'routing', 'network', 'presets'];
const FORMATS = ['int16', 'int24', 'int32', 'float32', 'float64'];
const FMIN = -600;
const FMAX = 120;
const COLORS = ['#e5484d', '#f76b15', '#ffc53d', '#46a758', '#12a594', '#0090ff', '#8e4ec6', '#d6409f'];

// The session and what the page knows of the engine; later scripts change them in place.
let preset;
let devices = { inputs: [], outputs: [], monitors: [] };
let running = false;
let sel = { kind: 'strip', i: 0 };

// Answers to a repeated question (a poll, a list read again) can come back in another order than
// they were asked, and a change the page makes itself can land while one is out: on a busy machine
// both happen. Each question takes a ticket; an answer is taken in only when nothing asked later has
// been taken in and the page has changed nothing since it was asked.
function newestAnswers() {
  let asked = 0;
  let known = 0;
  return {
    ask: () => ++asked,
    take(ticket) {
      if (ticket <= known) return false;
      known = ticket;
      return true;
    },
    // The page now knows better than every answer still out.
    changed() {
      known = ++asked;
    },
  };
}

// Element lookups, markup helpers and channel queries.
const $ = (selector, root = document) => root.querySelector(selector);
const $$ = (selector, root = document) => [...root.querySelectorAll(selector)];

function esc(value) {
  if (value === null || value === undefined) return '';
  return String(value).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');
}

// A selector that finds an element again once its box is drawn anew: its id, else its tag and
// data attributes (a row's buttons carry their action and item, not an id).
function focusKey(el) {
  if (!el || el === document.body) return '';
  if (el.id) return `#${CSS.escape(el.id)}`;
  const data = [...el.attributes].filter((a) => a.name.startsWith('data-') && a.name !== 'data-leaving');
  return data.length ? el.localName + data.map((a) => `[${a.name}="${CSS.escape(a.value)}"]`).join('') : '';
}

// Replaces a box's content and gives focus back to the element drawn in place of the focused
// one. A redraw that answers the page's own polls or questions also keeps what is being typed in
// a text field, with its caret; one that follows the user's own action (a name just submitted)
// starts afresh.
function redrawBox(box, html, { keepTyping = false } = {}) {
  const focused = document.activeElement;
  const key = box.contains(focused) ? focusKey(focused) : '';
  const typing = keepTyping && focused?.matches('input[type="text"], input:not([type])') && box.contains(focused)
    ? { value: focused.value, start: focused.selectionStart, end: focused.selectionEnd } : null;
  box.innerHTML = html;
  const again = key && box.querySelector(key);
  if (!again) return;
  if (typing && again.matches('input[type="text"], input:not([type])')) {
    again.value = typing.value;
    again.setSelectionRange(typing.start, typing.end);
  }
  again.focus();
}

// Each element drawList drew, with its key and the markup it was built from.
const drawnAs = new WeakMap();
const drawMaker = document.createElement('template');

// A control the page changed in place (a mute pressed, a fader or knob moved) no longer shows the
// markup its item was drawn from: its item is drawn afresh at the next redraw, even when the new
// markup equals the old (the model went back to what it was drawn from).
function drewInPlace(el) {
  for (let at = el; at; at = at.parentElement) {
    if (drawnAs.delete(at)) return;
  }
}

// Draws a list of keyed items, [key, markup of one element], into box. An element whose markup is
// unchanged is kept, so a redraw costs what changed, and what the user is in (focus, a caret, a
// value being typed) stays put; focus inside an element drawn anew goes to its counterpart. State
// that polls draw in place (meters, pills) is left out of the markup and drawn after.
function drawList(box, items) {
  const focused = document.activeElement;
  const focusAt = box.contains(focused) ? focusKey(focused) : '';
  const keys = new Set(items.map(([key]) => key));
  let at = box.firstElementChild;
  for (const [key, html] of items) {
    while (at && !keys.has(drawnAs.get(at)?.key)) {
      const gone = at;
      at = at.nextElementSibling;
      gone.remove();
    }
    const drawn = at && drawnAs.get(at);
    if (drawn?.key === key && drawn.html === html) {
      at = at.nextElementSibling;
      continue;
    }
    drawMaker.innerHTML = html;
    const el = drawMaker.content.firstElementChild;
    drawnAs.set(el, { key, html });
    if (drawn?.key === key) {
      at.replaceWith(el);
      at = el.nextElementSibling;
    } else {
      box.insertBefore(el, at);
    }
  }
  while (at) {
    const gone = at;
    at = at.nextElementSibling;
    gone.remove();
  }
  if (focusAt && !focused.isConnected) box.querySelector(focusAt)?.focus();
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
// A colour enters a style only as "#" and six hexadecimal digits.
const hexColor = (color) => (typeof color === 'string' && /^#[0-9a-fA-F]{6}$/.test(color) ? color : '');
const tagColor = (kind, i) => hexColor(metaOf(kind, i).color);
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
    out += `<option value="${esc(name)}"${name === selected ? ' selected' : ''}>${esc(devLabel(name))}</option>`;
  }
  return out;
}
