'use strict';
// Rotary knob control. A knob is bound to one number of the session by a dotted path; every knob
// bound to the same path shows the same value, and turning any of them writes the field and sends
// the graph. The value lives only in the session.

const KNOB_SWEEP = 270;  // degrees of travel, centred on the top
const KNOB_DRAG = 160;   // pixels of vertical drag for the whole range

function knobGet(path) {
  let at = preset;
  for (const key of path.split('.')) at = at?.[key];
  return at;
}

const knobFrac = (v, min, max) => (v - min) / (max - min);

// The pointer's rotation from straight up, and the lit arc from the default's angle to the
// value's, both along the track that starts at the lower left.
function knobStyle(v, min, max, def) {
  const a = knobFrac(v, min, max) * KNOB_SWEEP;
  const c = knobFrac(def, min, max) * KNOB_SWEEP;
  return { '--r': `${a - KNOB_SWEEP / 2}deg`, '--a0': `${Math.min(a, c)}deg`, '--a1': `${Math.max(a, c)}deg` };
}

function fmt(v, unit) {
  if (unit === 'Hz') return v >= 1000 ? `${(v / 1000).toFixed(v >= 10000 ? 1 : 2)} kHz` : `${Math.round(v)} Hz`;
  if (unit === ':1') return `${v.toFixed(1)}:1`;
  if (unit === 'Q') return v.toFixed(2);
  return `${Math.round(v * 10) / 10} ${unit}`;
}

function knobHTML({ path, text, name, min = -12, max = 12, step = 0.5, def = 0, unit = 'dB', size, id }) {
  const v = knobGet(path);
  const style = Object.entries(knobStyle(v, min, max, def)).map(([k, value]) => `${k}:${value}`).join(';');
  return `<div class="dial${size ? ` ${size}` : ''}">`
    + `<div class="dial-k" role="slider" tabindex="0"${id ? ` id="${id}"` : ''} data-knob="${path}" data-min="${min}"`
    + ` data-max="${max}" data-step="${step}" data-def="${def}" data-unit="${esc(unit)}" aria-label="${esc(name)}"`
    + ` aria-valuemin="${min}" aria-valuemax="${max}" aria-valuenow="${v}" aria-valuetext="${esc(fmt(v, unit))}"`
    + ` title="${esc(text)}: drag up or down, Shift for fine steps, double-click to reset" style="${style}"><span></span></div>`
    + `<span class="dial-label" aria-hidden="true">${esc(text)}</span>`
    + `<output class="dial-v" aria-hidden="true">${esc(fmt(v, unit))}</output></div>`;
}

// Digits after the point of a step, so that sums of steps come out as written (0.1 + 0.2).
const stepPlaces = (step) => (String(step).split('.')[1] ?? '').length;

// Writes a raw number, rounded to the step and clamped, to the knob's field and every knob bound
// to it. A value the field already holds sends nothing.
function setKnob(el, raw) {
  const { knob: path, unit } = el.dataset;
  const [min, max, step, def] = ['min', 'max', 'step', 'def'].map((k) => Number(el.dataset[k]));
  const v = Math.min(max, Math.max(min, Number((Math.round(raw / step) * step).toFixed(stepPlaces(step)))));
  if (!Number.isFinite(v) || v === knobGet(path)) return;
  setPath(path, v);
  const style = knobStyle(v, min, max, def);
  const text = fmt(v, unit);
  for (const knob of document.querySelectorAll(`[data-knob="${path}"]`)) {
    knob.setAttribute('aria-valuenow', v);
    knob.setAttribute('aria-valuetext', text);
    for (const [k, value] of Object.entries(style)) knob.style.setProperty(k, value);
    const out = knob.parentElement.querySelector('.dial-v');
    if (out) setText(out, text);
    drewInPlace(knob);
  }
  pushGraph();
}

const knobAt = (target) => target.closest?.('[data-knob]');

// A drag keeps its running value unrounded and unclamped: slow drags add up, and after passing an
// end the pointer must come back as far before the value moves again.
const knobDrags = new WeakMap();

document.addEventListener('pointerdown', (event) => {
  const knob = knobAt(event.target);
  if (!knob || event.button !== 0) return;
  event.preventDefault();
  knob.focus();
  knob.setPointerCapture(event.pointerId);
  knobDrags.set(knob, { y: event.clientY, v: knobGet(knob.dataset.knob) });
});

document.addEventListener('pointermove', (event) => {
  const knob = knobAt(event.target);
  const drag = knob && knobDrags.get(knob);
  if (!drag || !knob.hasPointerCapture(event.pointerId)) return;
  const range = Number(knob.dataset.max) - Number(knob.dataset.min);
  drag.v += ((drag.y - event.clientY) / KNOB_DRAG) * range * (event.shiftKey ? 0.1 : 1);
  drag.y = event.clientY;
  setKnob(knob, drag.v);
});

for (const type of ['pointerup', 'lostpointercapture']) {
  document.addEventListener(type, (event) => {
    const knob = knobAt(event.target);
    if (knob) knobDrags.delete(knob);
  });
}

// Not passive, so that turning a knob does not scroll the page. An event with no vertical
// movement (a sideways scroll) changes nothing and keeps scrolling.
document.addEventListener('wheel', (event) => {
  const knob = knobAt(event.target);
  if (!knob || event.deltaY === 0) return;
  event.preventDefault();
  const step = Number(knob.dataset.step) * (event.shiftKey ? 1 : 2);
  setKnob(knob, knobGet(knob.dataset.knob) + (event.deltaY < 0 ? step : -step));
}, { passive: false });

document.addEventListener('keydown', (event) => {
  const knob = knobAt(event.target);
  if (!knob) return;
  const min = Number(knob.dataset.min);
  const max = Number(knob.dataset.max);
  const step = Number(knob.dataset.step) * (event.shiftKey ? 1 : 2);
  const v = knobGet(knob.dataset.knob);
  const next = {
    ArrowUp: v + step, ArrowRight: v + step, ArrowDown: v - step, ArrowLeft: v - step,
    PageUp: v + (max - min) / 8, PageDown: v - (max - min) / 8, Home: min, End: max,
  }[event.key];
  if (next === undefined) return;
  event.preventDefault();
  setKnob(knob, next);
});

document.addEventListener('dblclick', (event) => {
  const knob = knobAt(event.target);
  if (knob) setKnob(knob, Number(knob.dataset.def));
});
