
// ---- Mixer console, faders and meters ---------------------------------------------------
// Every volume control of the page shares one scale: integer fader units of 0.1 dB from FMIN
// (silence, not -60 dB) to FMAX (+12 dB). The session stores linear gains.
const toFader = (g) => (g <= 0 ? FMIN : Math.min(FMAX, Math.max(FMIN, Math.round(200 * Math.log10(g)))));
const toGain = (v) => (v <= FMIN ? 0 : 10 ** (v / 200));

// A gain in decibels rounded to tenths, as the faders step (0 has none).
const gainDb = (g) => Math.round(200 * Math.log10(g)) / 10;
// Decibels as the page writes them: a true minus sign, "+" for a boost, one decimal.
const signedDb = (d) => (d > 0 ? '+' : d < 0 ? '\u2212' : '') + Math.abs(d).toFixed(1);

function dbText(g) {
  return g <= 0 ? '\u2212\u221e' : signedDb(gainDb(g));
}

const boost = (g) => (g > 1.0001 ? ' boost' : '');

// Tone knobs: the same three bands on every strip and bus.
const BANDS = ['bass', 'mid', 'treble'];
const toneBase = (kind, i) => `graph.${kind === 'strip' ? 'strips' : 'buses'}.${i}.tone`;
const cap = (s) => s.charAt(0).toUpperCase() + s.slice(1);
const chOf = (kind, i) => (kind === 'strip' ? preset.graph.strips[i] : preset.graph.buses[i]);

// Changes an element's text in place. Replacing its text node instead would make the style engine
// look again at every rule that tests what the page holds (:has), on every step of a drag.
function setText(el, text) {
  const node = el.firstChild;
  if (node && node.nodeType === Node.TEXT_NODE && !node.nextSibling) {
    if (node.data !== text) node.data = text;
  } else if (el.textContent !== text) el.textContent = text;
}

// "strip-3" -> ['strip', 3]
function channelOf(text) {
  const [kind, i] = text.split('-');
  return [kind, Number(i)];
}

// ---- Meter state: slots 0..7 are In 1..In 8, 8..15 are A1..B3 ------------------------------
// The scale runs from -60 dBFS (0) to +3 dBFS (1). The easy view, the phone snapshot and the
// setup wizard read shown and held directly.
const shown = new Float32Array(16);
const held = new Float32Array(16);
const heldAt = new Float64Array(16);
let lastFrame = performance.now();

const METER_FALL_DB_PER_S = 24;  // the bar; the hold tick falls at half this rate
const HOLD_MS = 1500;

// A peak that is not a number draws as silence.
const levelFrac = (v) => (v > 0.001 ? Math.min(1, Math.max(0, (20 * Math.log10(v) + 60) / 63)) : 0);

// What each meter element last drew. A poll writes a bar's or a hold line's style only when it
// moves by a visible amount (METER_STEP: a fifth of a pixel on the tallest console meter, under
// half a pixel on the widest easy card), so a steady level costs no style work and no repaint.
const METER_STEP = 1 / 1500;
const drawnLevel = new WeakMap();

function moved(el, f) {
  const last = drawnLevel.get(el);
  if (last !== undefined && Math.abs(last - f) < METER_STEP && (last > 0.01) === (f > 0.01)) return false;
  drawnLevel.set(el, f);
  return true;
}

function drawHold(hold, h, horizontal) {
  if (!hold || !moved(hold, h)) return;
  hold.style.transform = horizontal ? `translateX(${(h - 1) * 100}%)` : `translateY(${(1 - h) * 100}%)`;
  hold.style.opacity = h > 0.01 ? '1' : '0';
}

function drawCover(cover, f, horizontal) {
  if (!cover || !moved(cover, f)) return;
  cover.style.transform = horizontal ? `scaleX(${1 - f})` : `scaleY(${1 - f})`;
}

// One poll's peak moves the bar and the hold of a slot.
function followLevel(slot, v) {
  const now = performance.now();
  const f = levelFrac(v);
  const fall = ((now - lastFrame) / 1000) * (METER_FALL_DB_PER_S / 63);
  shown[slot] = Math.max(f, shown[slot] - fall);
  if (f >= held[slot]) {
    held[slot] = f;
    heldAt[slot] = now;
  } else if (now - heldAt[slot] > HOLD_MS) {
    held[slot] = Math.max(f, held[slot] - fall / 2);
  }
}

const byId = (id) => document.getElementById(id);

// The console's meters and the easy view's from the levels. A hidden window draws nothing.
function paintMeters() {
  if (document.hidden) return;
  drawConsoleMeters();
  for (let i = 0; i < 8; ++i) {
    const row = byId(`row${i}`);
    const lvl = shown[i].toFixed(2);
    if (row && row.style.getPropertyValue('--lvl') !== lvl) row.style.setProperty('--lvl', lvl);
  }
  drawEasyMeters();
}

// The levels move on while the window is hidden (the phone reads them); it shows them at once
// when it comes back.
function drawMeters(meters) {
  for (let i = 0; i < 8; ++i) {
    const v = meters.strips[i];
    followLevel(i, v);
    if (v >= 1) byId(`cs${i}`)?.classList.add('on');
  }
  for (let b = 0; b < 8; ++b) followLevel(8 + b, meters.buses[b]);
  lastFrame = performance.now();
  paintMeters();
}

document.addEventListener('visibilitychange', paintMeters);

// One chain for the life of the page: the next poll is scheduled once this one has finished,
// so polls never overlap. A failed or malformed answer draws nothing.
const meterAnswers = newestAnswers();

async function meterLoop() {
  try {
    const ticket = meterAnswers.ask();
    const meters = await invoke('meters', {});
    if (meterAnswers.take(ticket) && Array.isArray(meters?.strips) && Array.isArray(meters?.buses)) drawMeters(meters);
  } catch {
    // The next poll's fall covers the time since the last success.
  }
  setTimeout(meterLoop, running ? 50 : 200);
}

// ---- Console markup -----------------------------------------------------------------------
// A group's frame; its cards are drawn into its columns by key.
function groupHTML(title, sub, n) {
  return `<section class="group" style="--n:${n}"><h3 class="group-title">${title} <small>${sub}</small></h3>`
    + '<div class="cols"></div></section>';
}

// groups: [key, title, sub, cards as [key, markup]].
function drawGroups(box, groups) {
  drawList(box, groups.map(([key, title, sub, cards]) => [key, groupHTML(title, sub, cards.length)]));
  groups.forEach(([, , , cards], g) => drawList($('.cols', box.children[g]), cards));
}

// The marks line up with the meter scale (-60..+3 dBFS), not with the fader.
function scaleHTML() {
  return [0, -12, -24, -48].map((db) => `<span style="bottom:${(((db + 60) / 63) * 100).toFixed(2)}%">${db}</span>`).join('');
}

function toneKnobs(kind, i, pre, size, who = label(kind, i)) {
  return BANDS.map((band) => knobHTML({
    path: `${toneBase(kind, i)}.${band}`, text: cap(band), name: `${who} ${band}`, size, id: `${pre}-${kind}-${i}-${band}`,
  })).join('');
}

function miniToneHTML(kind, i) {
  return `<div class="tone" role="group" aria-label="${label(kind, i)} tone">${toneKnobs(kind, i, 'tn', 'sm')}</div>`;
}

function fxButton(kind, i, active) {
  const what = kind === 'strip' ? 'tone, sound shaping, gate and compressor' : 'tone, EQ and limiter';
  return `<button id="fxb-${kind}-${i}" class="icon-btn${active ? ' active' : ''}" type="button" data-fx="${kind}-${i}"`
    + ` aria-label="${label(kind, i)} details: ${what}" title="Details: ${what} (E)">${icon('sliders')}</button>`;
}

function cardAttrs(kind, i) {
  return `data-sel="${kind}-${i}"${tagStyle(kind, i)}${offDev(kind, i) ? ' data-off' : ''}`;
}

function headingHTML(id, name, kind, i) {
  const tag = tagName(kind, i);
  return `<h3 id="${id}">${name}${tag ? `<small class="ch-tag">${esc(tag)}</small>` : ''}</h3>`;
}

const meterIds = (kind, i) => (kind === 'strip' ? [`ms${i}`, `hs${i}`] : [`mb${i}`, `hb${i}`]);

// The fader, the scale and the meter column. The meter is drawn after, where the loop last left
// it (drawConsoleMeters), so a re-render while audio runs does not flash and the markup of a card
// changes only with the card.
function channelHTML(kind, i, g, name, clip) {
  const [cover, hold] = meterIds(kind, i);
  return `<div class="channel">`
    + `<input type="range" class="fader v" min="${FMIN}" max="${FMAX}" step="5" value="${toFader(g)}" data-gain="${kind}-${i}"`
    + ` aria-label="${name} volume" aria-valuetext="${dbText(g)} dB" title="Volume (double-click for 0 dB)">`
    + `<div class="scale" aria-hidden="true">${scaleHTML()}</div>`
    + `<div class="mcol">${clip}<div class="meter"><div id="${cover}" class="cover"></div>`
    + `<div id="${hold}" class="hold"></div></div></div>`
    + `</div>`;
}

function readoutHTML(id, kind, i, g) {
  return `<output id="${id}" class="db${boost(g)}" data-db="${kind}-${i}">${dbText(g)} dB</output>`;
}

function muteHTML(kind, i, on) {
  return `<button class="tog mute" type="button" data-mute="${kind}-${i}" aria-pressed="${on}" title="Mute (M)">M</button>`;
}

function shapingDot(s) {
  const on = Object.keys(PADS).filter((key) => padOn(s, key));
  if (!on.length) return '';
  const text = `Sound shaping on: ${on.map((key) => PADS[key].label).join(', ')}`;
  return `<span class="shaping" title="${text}"><span class="visually-hidden">${text}</span></span>`;
}

function stripHTML(s, i) {
  const name = stripLabel(i);
  const device = preset.inputs[i];
  const used = stripUsed(i);
  const title = used ? `${stripName(i)}${device ? ` (${device})` : ''}` : 'No input';
  const routes = BUS.map((bus, k) => {
    const out = preset.outputs[k];
    return `<button class="tog" type="button" data-rt="${i}-${k}" aria-pressed="${Boolean(s.routes[k])}"`
      + ` title="Send ${name} to ${bus}${out ? ` (${esc(out)})` : ''}">${bus}</button>`;
  }).join('');
  return `<article class="ch strip${tagColor('strip', i) ? ' tagged' : ''}" aria-labelledby="sn${i}" ${cardAttrs('strip', i)}>`
    + `<div class="ch-head">${headingHTML(`sn${i}`, name, 'strip', i)}${kindBadge('strip', i)}${shapingDot(s)}`
    + `${fxButton('strip', i, s.gate.enabled || s.comp.enabled)}</div>`
    + `<label class="visually-hidden" for="dev-in-${i}">Source for ${name}</label>`
    + `<select id="dev-in-${i}" class="dev${used ? '' : ' none'}" data-in="${i}" title="${esc(title)}">${stripSelectHTML(i)}</select>`
    + (device ? `<small class="dev-full">${esc(device)}</small>` : '')
    + channelHTML('strip', i, s.gain, name,
      `<button id="cs${i}" class="clip" type="button" aria-label="${name} clip light; click to reset" title="Lights when the input clips; click to reset"></button>`)
    + readoutHTML(`gs${i}`, 'strip', i, s.gain)
    + `<div class="ms">${muteHTML('strip', i, s.mute)}`
    + `<button class="tog solo" type="button" data-solo="${i}" aria-pressed="${s.solo}" title="Solo: hear only soloed inputs (S)">S</button></div>`
    + miniToneHTML('strip', i)
    + `<div class="routes" role="group" aria-label="${name} plays on">${routes}</div>`
    + `</article>`;
}

function busHTML(b, i) {
  const name = BUS[i];
  const device = preset.outputs[i];
  const streams = netOut(i);
  const vban = streams.length
    ? `<span class="net-tag" title="Also sent over the network to ${esc(streams.map((s) => s.to).join(', '))}">${icon('network')}VBAN</span>`
    : '';
  return `<article class="ch bus${tagColor('bus', i) ? ' tagged' : ''}" aria-labelledby="bn${i}" ${cardAttrs('bus', i)}>`
    + `<div class="ch-head">${headingHTML(`bn${i}`, name, 'bus', i)}${kindBadge('bus', i)}${vban}`
    + `${fxButton('bus', i, b.eq.enabled || b.limiter.enabled)}</div>`
    + `<label class="visually-hidden" for="dev-out-${i}">Output device for ${name}</label>`
    + `<select id="dev-out-${i}" class="dev${device ? '' : ' none'}" data-out="${i}"`
    + ` title="${busUsed(i) ? esc(busName(i)) : 'No output device'}">${busSelectHTML(i)}</select>`
    + (device ? `<small class="dev-full">${esc(device)}</small>` : '')
    + channelHTML('bus', i, b.gain, name, '<span></span>')
    + readoutHTML(`gb${i}`, 'bus', i, b.gain)
    + `<div class="ms">${muteHTML('bus', i, b.mute)}</div>`
    + miniToneHTML('bus', i)
    + `</article>`;
}

function drawConsoleMeters() {
  for (let slot = 0; slot < 16; ++slot) {
    const [cover, hold] = slot < 8 ? meterIds('strip', slot) : meterIds('bus', slot - 8);
    drawCover(byId(cover), shown[slot], false);
    drawHold(byId(hold), held[slot], false);
  }
}

function renderMixer() {
  const strips = preset.graph.strips.map((s, i) => [`strip-${i}`, stripHTML(s, i)]);
  const buses = preset.graph.buses.map((b, i) => [`bus-${i}`, busHTML(b, i)]);
  drawGroups($('#strips'), [['hw', 'Hardware', 'In 1–5 · microphones and line-ins', strips.slice(0, HW)],
    ['virtual', 'Virtual', 'In 6–8 · apps through virtual cables', strips.slice(HW)]]);
  drawGroups($('#buses'), [['hw', 'Hardware', 'A1–A5 · speakers and headphones', buses.slice(0, HW)],
    ['virtual', 'Virtual', 'B1–B3 · for calls and recording apps', buses.slice(HW)]]);
  drawConsoleMeters();
  syncSoloing();
  markSel();
}

// ---- Gain, mute and solo: every on-screen copy follows in place ---------------------------
// The one way any source (fader, easy card, shortcut, phone) sets a gain. The control under the
// user's pointer or keys is never written back, so a drag is not disturbed.
function setLevel(kind, i, g) {
  chOf(kind, i).gain = g;
  const key = `${kind}-${i}`;
  const text = `${dbText(g)} dB`;
  for (const el of $$(`[data-gain="${key}"]`)) {
    if (el !== document.activeElement) el.value = toFader(g);
    el.setAttribute('aria-valuetext', text);
    drewInPlace(el);
  }
  for (const el of $$(`[data-db="${key}"]`)) {
    setText(el, text);
    el.classList.toggle('boost', g > 1.0001);
    drewInPlace(el);
  }
  pushGraph();
}

function setGain(el) {
  const [kind, i] = channelOf(el.dataset.gain);
  setLevel(kind, i, toGain(Number(el.value)));
}

function toggleMute(kind, i) {
  const ch = chOf(kind, i);
  ch.mute = !ch.mute;
  syncPressed(`[data-mute="${kind}-${i}"]`, ch.mute);
  pushGraph();
}

// Whether any input is soloed, on the body for the sheet, which dims the others: a rule that asked
// the whole page instead would restyle all of it at every change anywhere in it.
function syncSoloing() {
  document.body.toggleAttribute('data-soloing', preset.graph.strips.some((s) => s.solo));
}

function toggleSolo(i) {
  const s = preset.graph.strips[i];
  s.solo = !s.solo;
  syncPressed(`[data-solo="${i}"]`, s.solo);
  for (const card of $$(`.ec[data-ch="strip-${i}"]`)) {
    card.dataset.solo = String(s.solo);
    drewInPlace(card);
  }
  syncSoloing();
  pushGraph();
}

// ---- Document listeners: the console's, and the shared click router ------------------------
document.addEventListener('input', (event) => {
  const el = event.target;
  if (el.dataset?.gain) setGain(el);
  else if (el.type === 'range' && el.dataset?.path) fxSlide(el);
});

document.addEventListener('dblclick', (event) => {
  const el = event.target.closest?.('[data-gain]');
  if (!el) return;
  el.value = 0;
  setGain(el);
});

document.addEventListener('click', (event) => {
  const button = event.target.closest?.('button');
  if (!button) return;
  const data = button.dataset;
  if (data.rt) toggleRoute(...data.rt.split('-').map(Number));
  else if (data.mute) toggleMute(...channelOf(data.mute));
  else if (data.solo) toggleSolo(Number(data.solo));
  else if (data.fx) openFx(...channelOf(data.fx));
  else if (data.padtab) pickPadTab(data.padtab);
  else if (data.padreset) resetPad(Number(data.padreset));
  else if (data.tonereset) resetTone(...channelOf(data.tonereset));
  else if (button.classList.contains('clip')) button.classList.remove('on');
});

document.addEventListener('change', (event) => {
  const el = event.target;
  if (el.dataset?.in !== undefined) pickStripSource(Number(el.dataset.in), el.value, el);
  else if (el.dataset?.out !== undefined) pickBusOutput(Number(el.dataset.out), el.value, el);
  else if (el.type === 'checkbox' && el.dataset?.path) fxSwitch(el);
});
