
// ---- Effects drawer ----------------------------------------------------------------------
// The processing of one channel: tone, the sound-shaping pads, gate and compressor of a strip;
// tone, equalizer and limiter of a bus. Its body is rebuilt from the session on every opening;
// every control writes its field in place and sends the graph.

// A strip's three pads, in tab order: the field each writes (a pair x, y in -1..1), its words
// for both axes (low end first), its default, the y at its bottom edge and its hint.
const PADS = {
  color: {
    label: 'Color', xWords: ['Dark', 'Bright'], yWords: ['Thin', 'Warm'], def: { x: 0, y: 0 }, down: -1,
    hint: 'Left makes the sound darker, right brighter. Up adds warm body, down thins it out.',
  },
  modulation: {
    label: 'Modulation', xWords: ['Slow', 'Fast'], yWords: ['Off', 'Deep'], def: { x: 0, y: -1 }, down: -1,
    hint: 'The bottom edge is off. Move up for a deeper chorus; left and right set its speed.',
  },
  position: {
    label: 'Position', xWords: ['Left', 'Right'], yWords: ['Front', 'Back'], def: { x: 0, y: 0 }, down: 1,
    hint: 'Left and right pan the sound. Front and back are only heard on 5.1 or 7.1 surround outputs; on stereo only left and right matter.',
  },
};
const PAD_KEYS = Object.keys(PADS);
const PAD_INSET = 14;  // px at every edge that the dot's centre never enters
const PAD_STEP = 0.05;
const PAD_STEP_SHIFT = 0.25;

let padTab = 'color';

const padOn = (s, key) => s[key].x !== PADS[key].def.x || s[key].y !== PADS[key].def.y;
const padTop = (key, y) => (PADS[key].down === -1 ? ((1 - y) / 2) * 100 : ((1 + y) / 2) * 100);

const percent = (v) => `${Math.round(Math.abs(v) * 100)}%`;
const axisText = ([lo, hi], v) => (Math.abs(v) < 0.005 ? `${lo}–${hi} centre` : `${v < 0 ? lo : hi} ${percent(v)}`);

function padText(key, { x, y }) {
  if (key === 'modulation') return y <= -1 ? 'Off' : `Depth ${percent((y + 1) / 2)}, speed ${percent((x + 1) / 2)}`;
  return `${axisText(PADS[key].xWords, x)}, ${axisText(PADS[key].yWords, y)}`;
}

const padDot = (key, { x, y }) => ({ '--x': `${(x + 1) / 2}`, '--y': `${padTop(key, y) / 100}` });

// ---- Controls -----------------------------------------------------------------------------
// A frequency slider runs 0..1000 over 20 Hz..20 kHz, position p standing for 20 * 1000^(p/1000).
const LOG_STEPS = 1000;
const logPosition = (hz) => Math.round((LOG_STEPS * Math.log(hz / 20)) / Math.log(1000));
const logValue = (p) => 20 * 1000 ** (p / LOG_STEPS);

function slider(path, text, min, max, step, value, unit, log = false, prefix = 'fx') {
  const id = `${prefix}-${path.replaceAll('.', '-')}`;
  const range = log
    ? `min="0" max="${LOG_STEPS}" step="1" value="${logPosition(value)}" data-log`
    : `min="${min}" max="${max}" step="${step}" value="${value}"`;
  const shownValue = esc(fmt(value, unit));
  return `<div class="field fx-slider"><label for="${id}">${text}</label><output id="${id}-o" for="${id}">${shownValue}</output>`
    + `<input type="range" id="${id}" ${range} data-path="${path}" data-unit="${unit}" aria-valuetext="${shownValue}"></div>`;
}

function sw(path, text, on) {
  return `<label class="switch"><input type="checkbox" role="switch" data-path="${path}"${on ? ' checked' : ''}>${text}</label>`;
}

function effectHTML(path, text, on, hint, body) {
  return `<section class="fx-sec${on ? '' : ' off'}">${sw(`${path}.enabled`, text, on)}`
    + `${hint ? `<p class="hint">${hint}</p>` : ''}${body}</section>`;
}

const BAND_KINDS = { LowShelf: 'Low shelf', Peak: 'Peak', HighShelf: 'High shelf' };

function stripEffectsHTML(s, i) {
  const gate = `graph.strips.${i}.gate`;
  const comp = `graph.strips.${i}.comp`;
  return `<section class="fx-sec"><h3>Sound shaping</h3><div id="pad-panel">${padHTML(i)}</div></section>`
    + effectHTML(gate, 'Noise gate', s.gate.enabled,
      'Silences the input while it is quieter than the threshold, so background noise drops out between words.',
      slider(`${gate}.threshold_db`, 'Threshold', -80, 0, 1, s.gate.threshold_db, 'dB')
      + slider(`${gate}.attack_ms`, 'Attack', 0.1, 50, 0.1, s.gate.attack_ms, 'ms')
      + slider(`${gate}.release_ms`, 'Release', 5, 2000, 5, s.gate.release_ms, 'ms'))
    + effectHTML(comp, 'Compressor', s.comp.enabled,
      'Evens out loud and quiet moments. Raise makeup gain to bring the level back up.',
      slider(`${comp}.threshold_db`, 'Threshold', -60, 0, 1, s.comp.threshold_db, 'dB')
      + slider(`${comp}.ratio`, 'Ratio', 1, 20, 0.1, s.comp.ratio, ':1')
      + slider(`${comp}.attack_ms`, 'Attack', 0.1, 200, 0.1, s.comp.attack_ms, 'ms')
      + slider(`${comp}.release_ms`, 'Release', 5, 2000, 5, s.comp.release_ms, 'ms')
      + slider(`${comp}.makeup_db`, 'Makeup gain', 0, 24, 0.5, s.comp.makeup_db, 'dB'));
}

// The drawer never changes a band's kind; a kind it does not know shows as it stands.
function busEffectsHTML(b, i) {
  const eq = `graph.buses.${i}.eq`;
  const limiter = `graph.buses.${i}.limiter`;
  const bands = b.eq.bands.map((band, k) => {
    const path = `${eq}.bands.${k}`;
    const kind = Object.hasOwn(BAND_KINDS, band.kind) ? BAND_KINDS[band.kind] : band.kind;
    return `<div class="band"><h4>${k + 1} · ${esc(kind)}</h4>`
      + slider(`${path}.freq`, 'Frequency', 20, 20000, 1, band.freq, 'Hz', true)
      + slider(`${path}.gain_db`, 'Gain', -18, 18, 0.5, band.gain_db, 'dB')
      + slider(`${path}.q`, 'Width (Q)', 0.1, 10, 0.05, band.q, 'Q')
      + '</div>';
  }).join('');
  return effectHTML(eq, 'Equalizer', b.eq.enabled, '', bands)
    + effectHTML(limiter, 'Limiter', b.limiter.enabled,
      'Stops the output from ever going above the ceiling. Useful before a stream or recording.',
      slider(`${limiter}.ceiling_db`, 'Ceiling', -24, 0, 0.5, b.limiter.ceiling_db, 'dB'));
}

function fxHTML(kind, i) {
  const ch = chOf(kind, i);
  const tone = '<section class="fx-sec"><div class="sec-head"><h3>Tone</h3>'
    + `<button class="btn sm" type="button" data-tonereset="${kind}-${i}">Reset tone</button></div>`
    + `<div class="tone-row">${toneKnobs(kind, i, 'fx')}</div></section>`;
  return tone + (kind === 'strip' ? stripEffectsHTML(ch, i) : busEffectsHTML(ch, i));
}

function padHTML(i) {
  const s = preset.graph.strips[i];
  const key = padTab;
  const pad = PADS[key];
  const value = s[key];
  const tabs = PAD_KEYS.map((k) => {
    const selected = k === key;
    const dot = padOn(s, k) ? '<span class="pad-dot" title="In use"><span class="visually-hidden"> (in use)</span></span>' : '';
    return `<button id="pt-${k}" role="tab" type="button" data-padtab="${k}" aria-selected="${selected}"`
      + ` aria-controls="xy" tabindex="${selected ? 0 : -1}">${PADS[k].label}${dot}</button>`;
  }).join('');
  const [top, bottom] = pad.down === -1 ? [pad.yWords[1], pad.yWords[0]] : [pad.yWords[0], pad.yWords[1]];
  const text = padText(key, value);
  const dot = Object.entries(padDot(key, value)).map(([k, v]) => `${k}:${v}`).join(';');
  const name = pad.label.toLowerCase();
  return `<div class="pad-tabs" role="tablist" aria-label="Sound shaping">${tabs}</div>`
    + '<div class="xy-wrap">'
    + `<span class="xy-axis above" aria-hidden="true">${top}</span>`
    + `<span class="xy-axis left" aria-hidden="true">${pad.xWords[0]}</span>`
    + `<div class="xy-cell"><div id="xy" class="xy${padOn(s, key) ? ' on' : ''}" role="slider" tabindex="0" data-xy="${i}.${key}"`
    + ` aria-label="${stripLabel(i)} ${name}" aria-valuemin="-1" aria-valuemax="1" aria-valuenow="${value.x}"`
    + ` aria-valuetext="${text}" title="Drag the dot. Arrow keys move it; double-click resets." style="${dot}"><span class="dot"></span></div></div>`
    + `<span class="xy-axis right" aria-hidden="true">${pad.xWords[1]}</span>`
    + `<span class="xy-axis below" aria-hidden="true">${bottom}</span>`
    + '</div>'
    + `<p class="hint">${pad.hint} Arrow keys move the dot.</p>`
    + `<p id="xy-text" class="xy-text">${text}</p>`
    + `<button id="pad-reset" class="btn sm" type="button" data-padreset="${i}">Reset ${name}</button>`;
}

// ---- Opening and redrawing ----------------------------------------------------------------
function openFx(kind, i) {
  sel = { kind, i };
  markSel();
  const used = kind === 'strip' ? stripUsed(i) : busUsed(i);
  const name = kind === 'strip' ? stripName(i) : busName(i);
  $('#fx-title').textContent = label(kind, i) + (used ? ` · ${name}` : '');
  $('#fx-body').innerHTML = fxHTML(kind, i);
  const dialog = $('#fx');
  if (!dialog.open) openDialog(dialog);
}

function redrawFx(focusId) {
  openFx(sel.kind, sel.i);
  if (focusId) document.getElementById(focusId)?.focus();
}

function syncFxBadges() {
  preset.graph.strips.forEach((s, i) => {
    for (const el of $$(`[data-fx="strip-${i}"]`)) el.classList.toggle('active', s.gate.enabled || s.comp.enabled);
  });
  preset.graph.buses.forEach((b, i) => {
    for (const el of $$(`[data-fx="bus-${i}"]`)) el.classList.toggle('active', b.eq.enabled || b.limiter.enabled);
  });
}

// ---- Edits --------------------------------------------------------------------------------
// A slider writes its value unrounded; a moved frequency is fractional.
function fxSlide(el) {
  const position = Number(el.value);
  const v = el.dataset.log !== undefined ? logValue(position) : position;
  setPath(el.dataset.path, v);
  const text = fmt(v, el.dataset.unit);
  el.setAttribute('aria-valuetext', text);
  const out = document.getElementById(`${el.id}-o`);
  if (out) setText(out, text);
  pushGraph();
}

// An effect switched off keeps its settings; its section only dims.
function fxSwitch(el) {
  setPath(el.dataset.path, el.checked);
  el.closest('section')?.classList.toggle('off', !el.checked);
  syncFxBadges();
  pushGraph();
}

// Sets every copy of the three tone knobs to 0 dB; a band with no knob on the page is set directly.
function resetTone(kind, i) {
  for (const band of BANDS) {
    const path = `${toneBase(kind, i)}.${band}`;
    const knob = document.querySelector(`[data-knob="${path}"]`);
    if (knob) setKnob(knob, 0);
    else setPath(path, 0);
  }
  pushGraph();
}

// Clamps to -1..1 and keeps whole hundredths; a pointer beyond the edge pins the dot there.
function setPad(i, key, x, y) {
  const tidy = (v) => Math.round(Math.min(1, Math.max(-1, v)) * 100) / 100;
  const value = { x: tidy(x), y: tidy(y) };
  const s = preset.graph.strips[i];
  s[key] = value;
  const pad = $('#xy');
  if (pad?.dataset.xy === `${i}.${key}`) {
    const text = padText(key, value);
    pad.setAttribute('aria-valuenow', value.x);
    pad.setAttribute('aria-valuetext', text);
    pad.classList.toggle('on', padOn(s, key));
    for (const [k, v] of Object.entries(padDot(key, value))) pad.style.setProperty(k, v);
    const line = $('#xy-text');
    if (line) setText(line, text);
  }
  pushGraph();
}

function padTarget(pad) {
  const [i, key] = pad.dataset.xy.split('.');
  return [Number(i), key];
}

// The pad's box is read once when the drag starts, so moving the dot lays out nothing else.
const padDrags = new WeakMap();

function padFromPointer(event) {
  const pad = event.target.closest('#xy');
  const box = padDrags.get(pad) ?? pad.getBoundingClientRect();
  const fx = ((event.clientX - box.left - PAD_INSET) / (box.width - 2 * PAD_INSET)) * 2 - 1;
  const fy = ((event.clientY - box.top - PAD_INSET) / (box.height - 2 * PAD_INSET)) * 2 - 1;
  const [i, key] = padTarget(pad);
  setPad(i, key, fx, key === 'position' ? fy : -fy);
}

function resetPad(i) {
  const { def } = PADS[padTab];
  setPad(i, padTab, def.x, def.y);
  redrawFx('pad-reset');
}

function pickPadTab(key) {
  padTab = key;
  redrawFx(`pt-${key}`);
}

// ---- Drawer listeners ---------------------------------------------------------------------
const fxBody = $('#fx-body');

fxBody.addEventListener('pointerdown', (event) => {
  const pad = event.target.closest('#xy');
  if (!pad || event.button !== 0) return;
  event.preventDefault();
  pad.setPointerCapture(event.pointerId);
  pad.focus();
  padDrags.set(pad, pad.getBoundingClientRect());
  padFromPointer(event);
});

fxBody.addEventListener('pointermove', (event) => {
  const pad = event.target.closest?.('#xy');
  if (!pad || !pad.hasPointerCapture(event.pointerId)) return;
  padFromPointer(event);
});

fxBody.addEventListener('lostpointercapture', (event) => {
  if (event.target.id === 'xy') padDrags.delete(event.target);
});

fxBody.addEventListener('dblclick', (event) => {
  const pad = event.target.closest('#xy');
  if (!pad) return;
  const [i, key] = padTarget(pad);
  setPad(i, key, PADS[key].def.x, PADS[key].def.y);
});

fxBody.addEventListener('keydown', (event) => {
  const tab = event.target.closest('[data-padtab]');
  if (tab && (event.key === 'ArrowLeft' || event.key === 'ArrowRight')) {
    event.preventDefault();
    const at = PAD_KEYS.indexOf(tab.dataset.padtab) + (event.key === 'ArrowRight' ? 1 : -1);
    pickPadTab(PAD_KEYS[(at + PAD_KEYS.length) % PAD_KEYS.length]);
    return;
  }
  const pad = event.target.closest('#xy');
  if (!pad) return;
  const [i, key] = padTarget(pad);
  const { x, y } = preset.graph.strips[i][key];
  const step = event.shiftKey ? PAD_STEP_SHIFT : PAD_STEP;
  const up = key === 'position' ? -step : step;  // the Up arrow moves the dot up on screen
  const moves = {
    ArrowLeft: [x - step, y], ArrowRight: [x + step, y], ArrowUp: [x, y + up], ArrowDown: [x, y - up],
    Home: [PADS[key].def.x, PADS[key].def.y],
  };
  if (!Object.hasOwn(moves, event.key)) return;
  event.preventDefault();
  setPad(i, key, ...moves[event.key]);
});

// The console's knobs, shaping dots and details buttons show what the drawer changed.
$('#fx').addEventListener('close', rerender);
