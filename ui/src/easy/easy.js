'use strict';
// Easy view. This file: the slot queries that every view names channels with, and the
// console's source pickers, which run the same flows as the easy view's add buttons.
// cards.js draws the view, dialog.js is the easy dialog's toolkit, flows.js the add and remove
// flows, card-dialogs.js the dialogs of a card's menu, system.js the system cables, the
// default devices, app pinning and the view's start-up.

// ---- Slot queries ------------------------------------------------------------------------
// A slot's Meta says what it is; a slot without one is still used when a device or a stream
// feeds it.
const ALL = [0, 1, 2, 3, 4, 5, 6, 7];
const EMPTY_S = { kind: '', name: '', app_exe: '', cable_instance: '', color: '' };
const EMPTY_B = { kind: '', name: '', color: '' };

const IN_KIND = {
  device: { icon: 'mic', text: 'Microphone or device' },
  app: { icon: 'app', text: 'App' },
  desktop: { icon: 'apps', text: 'Everything the PC plays' },
  network: { icon: 'network', text: 'Network stream' },
};
const OUT_KIND = {
  device: { icon: 'speaker', text: 'Speakers or headphones' },
  apps: { icon: 'phone', text: 'Calls and recording apps' },
  network: { icon: 'network', text: 'Network' },
};
// Said before Desktop audio goes: the system's sound output goes back to what it was.
const BACK_TO_OUTPUT = sysText('Windows goes back to your previous sound output.',
  'The system goes back to your previous sound output.');

const sMeta = (i) => preset.strip_meta[i];
const bMeta = (b) => preset.bus_meta[b];

const stripUsed = (i) => Boolean(preset.inputs[i] || netIn(i) || sMeta(i).kind);
const busUsed = (b) => Boolean(preset.outputs[b] || netOut(b).length || bMeta(b).kind);
const usedStrips = () => ALL.filter(stripUsed);
const usedBuses = () => ALL.filter(busUsed);

// Virtual sources fill In 6–8 and B1–B3 first, devices In 1–5 and A1–A5.
const VIRTUAL_ORDER = [5, 6, 7, 0, 1, 2, 3, 4];
const freeSlot = (used, virtual) => (virtual ? VIRTUAL_ORDER : ALL).find((i) => !used(i));

// A kind the page never writes (an edited configuration file) counts as the kind the slot
// would have without it, so every view can still draw and name the slot.
function stripKind(i) {
  const kind = sMeta(i).kind;
  return Object.hasOwn(IN_KIND, kind) ? kind : netIn(i) ? 'network' : 'device';
}

function busKind(b) {
  const kind = bMeta(b).kind;
  return Object.hasOwn(OUT_KIND, kind) ? kind : !preset.outputs[b] && netOut(b).length ? 'network' : 'device';
}

function stripName(i) {
  if (sMeta(i).name) return sMeta(i).name;
  const stream = netIn(i);
  if (stream) return stream.name || 'Network stream';
  return devLabel(preset.inputs[i]) || stripLabel(i);
}

const busName = (b) => bMeta(b).name || preset.outputs[b] || netOut(b)[0]?.to || BUS[b];

function stripSub(i) {
  const kind = stripKind(i);
  const stream = netIn(i);
  if (kind === 'network' && stream) return `From ${stream.from || 'any PC'} · port ${stream.port}`;
  if (kind === 'device' && sMeta(i).name) return devLabel(preset.inputs[i]) || 'No device';
  return IN_KIND[kind].text;
}

function busSub(b) {
  const kind = busKind(b);
  if (kind === 'network') {
    const to = netOut(b)[0]?.to;
    if (!to) return 'Network: no address yet';
    return busName(b) === to ? 'Network' : `Network: ${to}`;
  }
  if (kind === 'device' && bMeta(b).name) return preset.outputs[b] || 'No device';
  return OUT_KIND[kind].text;
}

const ownSource = (i) => stripUsed(i) && stripKind(i) !== 'device';

// The badge in a console card's header; a network bus shows its VBAN tag instead.
function kindBadge(kind, i) {
  const strip = kind === 'strip';
  const k = strip ? stripKind(i) : busKind(i);
  const entry = (strip ? IN_KIND : OUT_KIND)[k];
  if (k === 'device' || !(strip ? stripUsed(i) : busUsed(i)) || (!strip && k === 'network')) return '';
  return `<span class="kind" title="${esc(entry.text)}">${icon(entry.icon)}<span class="visually-hidden">${esc(entry.text)}</span></span>`;
}

// ---- Console source pickers ---------------------------------------------------------------
// The ends of the program's own cables are never offered as devices (isVwEnd, system.js).
function desktopStrip() {
  return ALL.find((i) => stripKind(i) === 'desktop');
}

function stripSelectHTML(i) {
  const choices = inputsInOrder(devices.inputs).filter((name) => !isVwEnd(name));
  let out = '';
  if (ownSource(i)) {
    const name = stripKind(i) === 'network' ? `Network: ${stripName(i)}` : stripName(i);
    out += `<option value="@cur" selected>${esc(name)}</option>${opts(choices, '', 'No input')}`;
  } else {
    out += opts(choices, preset.inputs[i] ?? '', 'No input');
  }
  const desktop = desktopStrip();
  const desktopElsewhere = desktop !== undefined && desktop !== i;
  out += '<optgroup label="Other sources"><option value="@app">Application…</option>';
  out += desktopElsewhere
    ? `<option value="@desktop" disabled>Desktop audio (on ${stripLabel(desktop)})</option>`
    : '<option value="@desktop">Desktop audio</option>';
  out += '<option value="@net">Network stream…</option></optgroup>';
  return out;
}

function busSelectHTML(b) {
  const choices = devices.outputs.filter((name) => !isVwEnd(name));
  const device = preset.outputs[b] ?? '';
  if (busKind(b) === 'apps') {
    return `<option value="${esc(device)}" selected>${esc(busName(b))}</option>${opts(choices, '', 'No output')}`;
  }
  return opts(choices, device, busKind(b) === 'network' ? 'Network only' : 'No output');
}

async function pickStripSource(i, v, select) {
  const cur = ownSource(i) ? '@cur' : preset.inputs[i] ?? '';
  select.value = cur;
  if (v === cur) return;
  const kind = stripKind(i);
  if (kind === 'app' || kind === 'desktop') {
    const text = kind === 'app'
      ? `Its virtual cable is removed and the app goes back to its usual output.${sysText(' Windows may ask for permission.', '')}`
      : BACK_TO_OUTPUT;
    if (!(await confirmDialog(`Replace ${stripName(i)}?`, text, 'Replace'))) return;
  }
  if (v === '@app' || v === '@desktop' || v === '@net') {
    dlgData = { at: i };
    if (v === '@app') {
      await refreshApps();
      appStep();
    } else if (v === '@desktop') {
      desktopStep();
    } else {
      netInStep();
    }
    return;
  }
  if (!(await releaseOrSay(i))) return;
  await change(() => putStrip(i, v || null, v ? { kind: 'device' } : {}), false);
}

async function pickBusOutput(b, v, select) {
  const cur = preset.outputs[b] ?? '';
  select.value = cur;
  if (v === cur) return;
  if (busKind(b) === 'apps'
      && !(await confirmDialog(`Replace ${busName(b)}?`, 'Apps that record from Auravindle Mic stop hearing this mix.', 'Replace'))) {
    return;
  }
  await change(() => {
    if (v) putBus(b, v, { kind: 'device' });
    else putBus(b, null, netOut(b).length ? { kind: 'network', name: bMeta(b).name } : {});
  }, false);
}
