'use strict';
// Moving from VoiceMeeter: pick a settings file (found on this PC or chosen), review what it
// becomes, import it. The native side converts the file; this flow warns while VoiceMeeter still
// runs and offers each app that plays into a VB-Cable a cable of its own. It runs in the easy
// dialog with that dialog's toolkit.

// Well-known app names, only to read a strip label, never to guess.
const KNOWN = ['Discord', 'Spotify', 'Chrome', 'Firefox', 'Edge', 'OBS', 'Teams', 'Zoom', 'Skype', 'Steam', 'VLC', 'Slack', 'TeamSpeak',
  'Mumble', 'WhatsApp', 'Telegram', 'YouTube Music', 'Apple Music', 'Tidal', 'Deezer'];
const MIG_NAME_MAX = 40;
const MIG_BEFORE = 'Before VoiceMeeter import';

// The open flow: {files, name, preset, notes, vmRunning, choice {strip: {name, exe} or null},
// typing {strip: true}}; null while no migration dialog is open. A command's answer that finds
// another record here belongs to a flow that has ended and is dropped.
let mig = null;

// ---- Apps, cables and labels ---------------------------------------------------------------------
// The text inside the parenthesised group that ends a device name: both ends of one VB-Cable
// agree on it.
function bracket(name) {
  const found = /\(((?:[^()]|\([^()]*\))*)\)\s*$/.exec(typeof name === 'string' ? name : '');
  return found ? found[1] : '';
}

const keyOf = (app) => String(app?.exe ?? '').toLowerCase();
const appRef = (app) => ({ name: app.name, exe: app.exe });

// The apps that play into the cable this input records from.
function appsOnCable(dev) {
  const side = bracket(dev);
  return side ? apps.filter((a) => a.device && bracket(a.device) === side) : [];
}

const isCableDev = (name) => typeof name === 'string' && /cable|virtual/i.test(name) && !isVwEnd(name);

// One entry per executable: the last one seen, at the place of the first.
function uniqApps() {
  const at = new Map();
  const out = [];
  for (const app of apps) {
    const key = keyOf(app);
    if (at.has(key)) out[at.get(key)] = app;
    else {
      at.set(key, out.length);
      out.push(app);
    }
  }
  return out;
}

const exeOf = (name) => String(name).replace(/[^\p{L}\p{Nd}_.-]+/gu, '');

// The app a strip label names: a running one first, else the longest well-known name in it (the
// earlier one on a tie, so "TeamSpeak" is not "Teams").
function labelApp(text) {
  if (!text) return null;
  const low = text.toLowerCase();
  const inLabel = (part) => part !== '' && low.includes(part);
  const running = uniqApps().find((a) => inLabel(String(a.name ?? '').toLowerCase()) || inLabel(keyOf(a).replace(/\.exe$/, '')));
  if (running) return appRef(running);
  let best = null;
  for (const known of KNOWN) if (inLabel(known.toLowerCase()) && (!best || known.length > best.length)) best = known;
  return best ? { name: best, exe: exeOf(best) } : null;
}

// ---- Pick stage ----------------------------------------------------------------------------------------
const lastPart = (path) => String(path).split(/[\\/]/).pop();

function migPick() {
  dlg.classList.remove('wide');
  const { files } = mig;
  const when = (f) => (f.modified ? dateTime.format(f.modified * 1000) : '');
  const list = files.length
    ? `<fieldset class="stack"><legend>Settings found on this PC</legend>${files.map((f, k) => radio('mig-file', k, esc(lastPart(f.path)), k === 0,
      esc([f.path, when(f)].filter(Boolean).join(' · ')))).join('')}</fieldset>`
    : '<div class="empty"><b>No VoiceMeeter settings found</b><p>In VoiceMeeter, use Menu › Save Settings, then choose that file here.</p></div>';
  openDlg('Move from VoiceMeeter', '<p>Auravindle reads VoiceMeeter\'s settings and builds the same desk: devices, names, routing, levels and network streams.</p>'
    + `${list}<div class="dlg-actions"><button class="btn" type="button" data-act="mig-browse">Choose a file…</button><span class="spacer"></span>`
    + `<button class="btn primary" type="button" data-act="mig-next"${files.length ? '' : ' disabled'}>Next</button></div>${NOTE}`,
  files.length ? '[data-act="mig-next"]' : '[data-act="mig-browse"]');
}

// ---- Review ------------------------------------------------------------------------------------------
// Converts the file and shows the review; a file that does not convert is named with its error
// and the stage stays as it was. Answers whether the review is shown.
async function migReview(name, xml) {
  const m = mig;
  let p;
  let notes;
  try {
    const answer = await invoke('import_voicemeeter', { xml });
    if (!Array.isArray(answer) || !isMap(answer[0])) throw new Error('the conversion gave no setup');
    notes = Array.isArray(answer[1]) ? answer[1].map(String) : [];
    if (mig !== m) return false;
    p = withDefaults(await invoke('normalize', { preset: answer[0] }));
  } catch (error) {
    if (mig === m) toast(`${name}: ${error?.message ?? error}`, { kind: 'err' });
    return false;
  }
  if (mig !== m) return false;
  let vmRunning = false;
  try {
    vmRunning = (await invoke('voicemeeter_running', {})) === true;
  } catch {
    // Taken as not running.
  }
  if (mig !== m) return false;
  Object.assign(m, { name, preset: p, notes, vmRunning, typing: {}, choice: {} });
  // One suggestion per cable input, each app once, from this user's own apps and labels.
  const taken = new Set();
  for (let i = 0; i < 8; i += 1) {
    if (!isCableDev(p.inputs[i])) continue;
    const playing = appsOnCable(p.inputs[i])[0];
    const candidate = playing ? appRef(playing) : labelApp(p.strip_meta[i].name);
    if (!candidate) continue;
    m.choice[i] = taken.has(keyOf(candidate)) ? null : candidate;
    taken.add(keyOf(candidate));
  }
  migDraw();
  return true;
}

async function migReviewFile(file) {
  let text;
  try {
    text = await file.text();
  } catch (error) {
    toast(`${file.name}: ${error?.message ?? error}`, { kind: 'err' });
    return false;
  }
  return migReview(file.name, text);
}

function migInSource(p, i) {
  if (p.strip_meta[i].kind === 'desktop') return 'Everything the PC plays (Auravindle Desktop)';
  if (p.inputs[i]) return p.inputs[i];
  const s = p.vban_in.find((v) => v.strip === i && v.enabled !== false);
  return s ? `Network: ${s.name || 'any stream'} from ${s.from || 'any PC'}` : '';
}

function migOutSource(p, b) {
  if (p.bus_meta[b].kind === 'apps') return 'Calls and recording apps (Auravindle Mic)';
  if (p.outputs[b]) return p.outputs[b];
  return p.vban_out.some((v) => v.bus === b) ? 'Network' : '';
}

function migRow(meta, name, source, extra = '') {
  const color = hexColor(meta.color);
  return `<li class="mig-row"><span class="mig-dot"${color ? ` style="--tag:${color}"` : ''}></span>`
    + `<div class="stack"><div><b>${esc(meta.name || name)}</b><small class="muted">${esc(source)}</small></div>${extra}</div></li>`;
}

// The app picker of cable input i: keep the cable, give an app its own cable, or name another.
function cablePick(i, meta, dev) {
  const cur = mig.choice[i] ?? null;
  const typing = Boolean(mig.typing[i]);
  const candidates = [];
  const seen = new Set();
  const add = (app, reason) => {
    if (!app || seen.has(keyOf(app))) return;
    seen.add(keyOf(app));
    candidates.push({ ...appRef(app), reason });
  };
  for (const app of appsOnCable(dev)) add(app, 'plays into this cable now');
  add(labelApp(meta.name), 'your label');
  add(cur, '');
  for (const app of uniqApps()) add(app, 'running');
  const elsewhere = new Set(Object.entries(mig.choice).filter(([k, c]) => Number(k) !== i && c).map(([, c]) => keyOf(c)));
  const options = candidates.map((c) => {
    const other = elsewhere.has(keyOf(c));
    const on = !typing && cur !== null && keyOf(c) === keyOf(cur);
    return `<option value="${esc(c.exe)}"${on ? ' selected' : ''}${other ? ' disabled' : ''}>${esc(c.name)} : own cable`
      + `${c.reason ? ` (${c.reason})` : ''}${other ? ' (already on another input)' : ''}</option>`;
  }).join('');
  let out = `<label class="visually-hidden" for="mig-c${i}">What uses ${esc(dev)}</label><select id="mig-c${i}" data-mig="${i}">`
    + `<option value=""${!cur && !typing ? ' selected' : ''}>Keep using ${esc(dev)}</option>${options}`
    + `<option value="other"${typing ? ' selected' : ''}>Another app…</option></select>`;
  if (typing) {
    out += `<label class="visually-hidden" for="mig-o${i}">App name</label><input id="mig-o${i}" data-migname="${i}" `
      + `maxlength="${MIG_NAME_MAX}" placeholder="App name, e.g. Discord" value="${esc(cur?.name ?? '')}">`;
  }
  if (cur && !uniqApps().some((a) => keyOf(a) === keyOf(cur))) {
    out += `<small class="muted">${esc(cur.name)} isn't making sound right now; it moves onto its cable the first time it does.</small>`;
  }
  return out;
}

function migDraw(focus = '[data-act="mig-apply"]') {
  const { preset: p, notes } = mig;
  dlg.classList.add('wide');
  const warn = mig.vmRunning
    ? `<div class="ec-warn" role="status">${icon('shield')}<span>VoiceMeeter is running and keeps your devices to itself. `
      + 'Close it (right-click its icon near the clock, Exit) before turning audio on here.</span>'
      + '<button class="btn sm" type="button" data-act="mig-recheck">Check again</button></div>'
    : '';
  const ins = [];
  const outs = [];
  for (let i = 0; i < 8; i += 1) {
    const source = migInSource(p, i);
    if (source) ins.push(migRow(p.strip_meta[i], stripLabel(i), source, isCableDev(p.inputs[i]) ? cablePick(i, p.strip_meta[i], p.inputs[i]) : ''));
    const target = migOutSource(p, i);
    if (target) outs.push(migRow(p.bus_meta[i], BUS[i], target));
  }
  const streams = p.vban_in.length + p.vban_out.length;
  const changes = notes.length
    ? `<details><summary>What changes (${notes.length})</summary><ul>${notes.map((n) => `<li>${esc(n)}</li>`).join('')}</ul></details>`
    : '';
  openDlg('Review your VoiceMeeter setup', warn
    + `<div class="mig-cols"><section><h3>Inputs</h3><ul class="stack mig-list">${ins.join('')}</ul></section>`
    + `<section><h3>Outputs</h3><ul class="stack mig-list">${outs.join('')}</ul></section></div>`
    + `<p class="muted">${p.vban_in.length} incoming and ${p.vban_out.length} outgoing network stream${streams === 1 ? '' : 's'}, with the same addresses and names.</p>`
    + `${changes}<label class="check"><input id="mig-keep" type="checkbox" checked>Keep my current setup as the config “${MIG_BEFORE}”</label>`
    + '<p class="muted">The imported setup is saved as a config too; manage both in Settings › Configs.</p>'
    + '<div class="dlg-actions"><button class="btn ghost" type="button" data-act="mig-back">Back</button><span class="spacer"></span>'
    + `<button class="btn primary" type="button" data-act="mig-apply">Import</button></div>${NOTE}`, focus);
}

// ---- Import --------------------------------------------------------------------------------------------
// Once it has begun, the import runs to its end even when the dialog is closed meanwhile: cables
// made in the system always reach the session. Only its own dialog is touched, while it is open.
async function migApply() {
  const m = mig;
  if ($('#mig-keep', dlgBody)?.checked) savePreset(MIG_BEFORE);
  const p = structuredClone(m.preset);
  const conv = Object.entries(m.choice).filter(([, c]) => c?.name).map(([i, c]) => [Number(i), c]).sort((a, b) => a[0] - b[0]);
  const view = flowView();
  view.busy(conv.length ? askingText('Creating a cable for each app') : 'Importing…');
  let made = [];
  let cableError = '';
  if (conv.length) {
    try {
      const answer = await invoke('create_cables', { names: conv.map(([, c]) => c.name) });
      if (Array.isArray(answer)) made = answer;
      await refreshDevices();
    } catch (error) {
      cableError = String(error);
    }
  }
  let n = 0;
  conv.forEach(([i, c], k) => {
    const cable = made[k];
    if (!cable) return;
    n += 1;
    p.inputs[i] = cable.capture;
    p.strip_meta[i] = { ...p.strip_meta[i], kind: 'app', app_exe: c.exe, cable_instance: cable.instance, name: p.strip_meta[i].name || c.name };
    vwCables.push(cable);
    for (const app of apps) {
      if (sameExe(app.exe, c.exe)) invoke('set_app_device', { pid: app.pid, device: cable.playback }).catch(() => {});
    }
  });
  if (!(await loadPreset(p, `Imported ${m.name}`))) {
    view.unbusy();
    return;
  }
  if (ensureSystem(true)) await change(() => ensureSystem(), false);
  const config = `VoiceMeeter: ${m.name.replace(/\.xml$/i, '')}`;
  savePreset(config, 'voicemeeter');
  setActiveConfig(config);
  view.done(cableError
    ? `Imported. App cables were not created (${cableError}); those inputs keep using VB-Cable.`
    : `Moved from VoiceMeeter${n > 0 ? `, with ${n} app cable${n > 1 ? 's' : ''}` : ''}.${m.vmRunning ? ' Close VoiceMeeter before turning audio on.' : ''}`);
  if (isDriverErr(cableError)) driverGuide();
}

// ---- Opening and the dialog's events -------------------------------------------------------------------
async function openMigrate(file) {
  const m = { files: [], choice: {}, typing: {} };
  mig = m;
  await refreshApps();
  if (mig !== m) return;
  if (file) {
    // Nothing is on screen yet: a file that does not convert leaves no flow behind.
    if (!(await migReviewFile(file)) && mig === m) mig = null;
    return;
  }
  openDlg('Move from VoiceMeeter', '<p class="muted">Looking for VoiceMeeter settings on this PC…</p>');
  try {
    const found = await invoke('voicemeeter_files', {});
    m.files = Array.isArray(found) ? found : [];
  } catch {
    m.files = [];
  }
  if (mig === m) migPick();
}

function migSelected() {
  const at = Number($('input[name="mig-file"]:checked', dlgBody)?.value ?? 0);
  return mig.files[at] ?? mig.files[0];
}

async function migRecheck() {
  const m = mig;
  try {
    m.vmRunning = (await invoke('voicemeeter_running', {})) === true;
  } catch {
    // The last answer stands.
  }
  if (mig === m) migDraw();
}

// Acts of the easy dialog's click handler, each only while a flow is open.
const MIG_ACTS = {
  'mig-browse': () => $('#vm-file').click(),
  'mig-next': () => {
    const f = migSelected();
    if (f) migReview(lastPart(f.path), f.xml);
  },
  'mig-back': () => migPick(),
  'mig-recheck': () => migRecheck(),
  'mig-apply': () => migApply(),
};
for (const [act, run] of Object.entries(MIG_ACTS)) DLG_ACTS[act] = () => (mig ? run() : undefined);

dlg.addEventListener('change', (event) => {
  const el = event.target.closest('[data-mig]');
  if (!el || !mig?.preset) return;
  const i = Number(el.dataset.mig);
  const v = el.value;
  mig.typing[i] = v === 'other';
  if (v === 'other' || v === '') {
    mig.choice[i] = null;
  } else {
    const running = uniqApps().find((a) => a.exe === v);
    const labelled = labelApp(mig.preset.strip_meta[i].name);
    if (running) mig.choice[i] = appRef(running);
    else if (labelled?.exe === v) mig.choice[i] = labelled;
  }
  migDraw(v === 'other' ? `#mig-o${i}` : `#mig-c${i}`);
});

dlg.addEventListener('input', (event) => {
  const el = event.target.closest('[data-migname]');
  if (!el || !mig?.preset) return;
  const text = el.value.trim().slice(0, MIG_NAME_MAX);
  const low = text.toLowerCase();
  const running = uniqApps().find((a) => String(a.name ?? '').toLowerCase() === low || [low, `${low}.exe`].includes(keyOf(a)));
  mig.choice[Number(el.dataset.migname)] = !text ? null : running ? appRef(running) : { name: text, exe: exeOf(text) };
});

dlg.addEventListener('close', () => {
  mig = null;
  dlg.classList.remove('wide');
});

$('#vm-file').addEventListener('change', (event) => {
  const [file] = event.target.files;
  event.target.value = '';
  if (file && mig) migReviewFile(file);
});

document.addEventListener('click', (event) => {
  if (!event.target.closest('[data-migrate]')) return;
  const settings = $('#hotkeys');
  if (settings.open) settings.close();
  openMigrate();
});
