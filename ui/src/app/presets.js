
// ---- Presets view and configuration file -------------------------------------------------
// Saved presets ("vw.presets") are read afresh whenever they are needed. They are held in a map
// with no prototype and tested with Object.hasOwn, so a name such as "__proto__" or
// "constructor" is an ordinary name.

function readPresets() {
  const stored = store.get('vw.presets', {});
  const map = Object.create(null);
  if (stored && typeof stored === 'object' && !Array.isArray(stored)) Object.assign(map, stored);
  return map;
}

const writePresets = (map) => store.set('vw.presets', map);

// The name in use, when it is saved in map (by default the stored presets).
function activeConfig(map = readPresets()) {
  const name = store.get('vw.active', null);
  return typeof name === 'string' && Object.hasOwn(map, name) ? name : null;
}

const setActiveConfig = (name) => store.set('vw.active', name ?? null);

const plural = (n, word) => `${n} ${word}${n === 1 ? '' : 's'}`;
const entryTime = (entry) => (Number.isFinite(entry?.at) ? entry.at : 0);
// The local date and time as toLocaleString writes it; one formatter serves every row, as a
// formatter is costly to make.
const dateTime = new Intl.DateTimeFormat(undefined, { year: 'numeric', month: 'numeric', day: 'numeric', hour: 'numeric', minute: 'numeric', second: 'numeric' });
const savedAt = (entry) => dateTime.format(entryTime(entry));

// "{d} devices · {n} network streams" of a saved entry; a list of the wrong shape counts 0, so an
// odd imported entry is listed and fails only when it is loaded.
function presetSizes(entry) {
  const p = entry?.preset && typeof entry.preset === 'object' ? entry.preset : {};
  const named = (list) => (Array.isArray(list) ? list.filter((name) => name !== null && name !== undefined && name !== '').length : 0);
  const count = (list) => (Array.isArray(list) ? list.length : 0);
  return `${plural(named(p.inputs) + named(p.outputs), 'device')} · ${plural(count(p.vban_in) + count(p.vban_out), 'network stream')}`;
}

function savePreset(name, source) {
  const map = readPresets();
  const old = Object.hasOwn(map, name) ? map[name] : undefined;
  map[name] = { at: Date.now(), preset: structuredClone(preset), source: source ?? old?.source ?? 'saved' };
  writePresets(map);
  renderPresets();
}

async function loadPreset(p, message) {
  let next;
  try {
    next = withDefaults(await invoke('normalize', { preset: p }));
  } catch (error) {
    toast(`That preset could not be read: ${error}`, { kind: 'err' });
    return false;
  }
  preset = next;
  renderAll();
  await pushGraph();
  await restartIfRunning();
  toast(message);
  return true;
}

function renderPresets() {
  const map = readPresets();
  const names = Object.keys(map).sort((a, b) => entryTime(map[b]) - entryTime(map[a]));
  const list = $('#preset-list');
  if (!names.length) {
    drawList(list, [['empty', '<div class="empty"><b>No saved presets yet</b><p>Save one setup for streaming, another for calls, and switch between them here.</p></div>']]);
    return;
  }
  drawList(list, names.map((name) => {
    const n = esc(name);
    return [name, `<div class="preset-row card" role="listitem"><div class="stack"><b>${n}</b><span class="muted">${presetSizes(map[name])} · saved ${esc(savedAt(map[name]))}</span></div>`
      + `<div class="row wrap"><button class="btn sm" type="button" data-load="${n}">Load</button>`
      + `<button class="btn sm" type="button" data-overwrite="${n}">Update</button>`
      + `<button class="icon-btn" type="button" data-delete="${n}" aria-label="Delete preset ${n}" title="Delete">${icon('trash')}</button></div></div>`];
  }));
}

async function exportConfig(one, presets, fileName = 'auravindle-config.json') {
  const file = {
    app: 'Auravindle',
    kind: 'config',
    version: 1,
    saved: new Date().toISOString(),
    preset: one ?? preset,
    presets: presets ?? readPresets(),
    settings: {
      mode: store.get('vw.mode', 'easy') === 'advanced' ? 'advanced' : 'easy',
      hotkeys: store.get('vw.hotkeys', {}),
      discoverable: store.get('vw.net.discoverable', true) !== false,
    },
  };
  let path;
  try {
    path = await invoke('save_file', { name: fileName, text: JSON.stringify(file, null, 2) });
  } catch (error) {
    toast(`Could not save the config: ${error}`, { kind: 'err' });
    return;
  }
  if (path) toast(`Config saved to ${path}`);
}

const isMap = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);

async function importConfig(file) {
  let text;
  try {
    text = await file.text();
  } catch (error) {
    toast(`Couldn't read ${file.name}: ${error?.message ?? error}`, { kind: 'err' });
    return;
  }
  if (/\.xml$/i.test(file.name) || text.trimStart().startsWith('<')) {
    const settings = $('#hotkeys');
    if (settings.open) settings.close();
    openMigrate(file);
    return;
  }
  let value;
  try {
    value = JSON.parse(text);
  } catch {
    toast(`${file.name} is not an Auravindle config or VoiceMeeter file.`, { kind: 'err' });
    return;
  }
  const base = file.name.replace(/\.json$/i, '');
  const message = `Imported ${file.name}`;
  if (!(isMap(value) && value.app === 'Auravindle' && value.preset)) {
    if (await loadPreset(value, message)) {
      savePreset(base, 'file');
      setActiveConfig(base);
      renderPresets();
      renderHotkeys();
    }
    return;
  }
  if (!(await loadPreset(value.preset, message))) return;
  let name = base;
  if (isMap(value.presets)) {
    const map = readPresets();
    const taken = [];
    for (const [key, entry] of Object.entries(value.presets)) {
      if (!entry || typeof entry.preset !== 'object' || entry.preset === null) continue;
      map[key] = entry.source === undefined || entry.source === null ? { ...entry, source: 'file' } : entry;
      taken.push(key);
    }
    writePresets(map);
    if (taken.length === 1) [name] = taken;
  }
  if (!Object.hasOwn(readPresets(), name)) savePreset(name, 'file');
  setActiveConfig(name);
  renderPresets();
  renderHotkeys();
  const settings = value.settings;
  if (!isMap(settings)) return;
  if (typeof settings.discoverable === 'boolean') store.set('vw.net.discoverable', settings.discoverable);
  if (isMap(settings.hotkeys)) {
    overlayHotkeys(hk, settings.hotkeys);
    applyHotkeys();
  }
  if (settings.mode === 'easy' || settings.mode === 'advanced') setMode(settings.mode);
}

async function resetSetup() {
  const yes = await confirmDialog('Reset to defaults?',
    'This clears every device choice, route, effect and network stream in the current setup. Saved presets are kept.', 'Reset');
  if (!yes) return;
  const previous = structuredClone(preset);
  if (!(await loadPreset({}, 'Setup reset to defaults'))) return;
  setActiveConfig(null);
  toast('Changed your mind?', { action: 'Undo reset', ms: 8000, onAction: () => loadPreset(previous, 'Previous setup restored') });
}

async function assignCables() {
  let answer;
  try {
    answer = await invoke('auto_assign_cables', { preset });
  } catch (error) {
    toast(`Cable scan failed: ${error}`, { kind: 'err' });
    return;
  }
  const [next, n] = answer;
  preset = withDefaults(next);
  renderAll();
  await pushGraph();
  await restartIfRunning();
  toast(n > 0 ? `Assigned ${n} virtual cable end${n === 1 ? '' : 's'} to In 6–8 and B1–B3.`
    : 'No free virtual cables found. Install VB-Cable or similar, then try again.');
}

// Deletes a saved preset; its Undo puts the same entry back under the same name. The Settings
// list also lets go of the config in use, and its Undo takes it up again.
function deleteSaved(name, releaseActive) {
  const map = readPresets();
  if (!Object.hasOwn(map, name)) return;
  const entry = map[name];
  const wasActive = releaseActive && activeConfig() === name;
  delete map[name];
  writePresets(map);
  if (wasActive) setActiveConfig(null);
  renderPresets();
  renderHotkeys();
  toast(`Deleted "${name}"`, {
    action: 'Undo',
    onAction: () => {
      const again = readPresets();
      again[name] = entry;
      writePresets(again);
      if (wasActive) setActiveConfig(name);
      renderPresets();
      renderHotkeys();
    },
  });
}

$('#save-form').addEventListener('submit', (event) => {
  event.preventDefault();
  const field = $('#save-name');
  const name = field.value.trim();
  if (!name) return;
  const existed = Object.hasOwn(readPresets(), name);
  savePreset(name);
  setActiveConfig(name);
  field.value = '';
  toast(existed ? `Updated "${name}"` : `Saved "${name}"`);
});

$('#preset-list').addEventListener('click', async (event) => {
  const button = event.target.closest('button');
  if (!button) return;
  const { load, overwrite } = button.dataset;
  if (load !== undefined) {
    const map = readPresets();
    if (Object.hasOwn(map, load) && (await loadPreset(map[load]?.preset, `Loaded "${load}"`))) setActiveConfig(load);
  } else if (overwrite !== undefined) {
    savePreset(overwrite);
    toast(`Updated "${overwrite}" with the current setup`);
  } else if (button.dataset.delete !== undefined) {
    deleteSaved(button.dataset.delete, false);
  }
});

document.addEventListener('click', (event) => {
  const cfg = event.target.closest('[data-cfg]');
  if (cfg?.dataset.cfg === 'export') exportConfig();
  else if (cfg?.dataset.cfg === 'import') $('#import-file').click();
  else if (event.target.closest('#cables')) assignCables();
});

$('#import-file').addEventListener('change', (event) => {
  const [file] = event.target.files;
  event.target.value = '';
  if (file) importConfig(file);
});
$('#copy-json').addEventListener('click', () => copy(JSON.stringify(preset, null, 2), 'Preset JSON'));
$('#reset').addEventListener('click', resetSetup);
$('#rerun-setup').addEventListener('click', () => openSetup());
