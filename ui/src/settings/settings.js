'use strict';
// Settings dialog; global shortcuts, the event loop, the phone remote and the network settings follow in their own files.

// ---- Settings dialog ---------------------------------------------------------------------
// One modal with a vertical list of sections and one pane. Every change redraws the whole body
// (renderHotkeys), keeping focus on the element with the same id; other scripts add sections
// through functions that return markup and listen on hkBody themselves.

const SET_TABS = [
  { key: 'general', title: 'General', icon: 'gear', sub: 'Window and start-up' },
  { key: 'audio', title: 'Audio', icon: 'sliders', sub: 'Quality and engine' },
  { key: 'sound', title: 'PC sound', icon: 'speaker', sub: sysText('Windows devices', 'Sound server devices') },
  { key: 'configs', title: 'Configs', icon: 'folder', sub: 'Saved and imported setups' },
  { key: 'shortcuts', title: 'Shortcuts', icon: 'keys', sub: 'Keyboard control' },
  { key: 'pcs', title: 'Other PCs', icon: 'apps', sub: 'Control Auravindle elsewhere' },
  { key: 'setup', title: 'Setup', icon: 'wand', sub: 'Setup and reset' },
];
const RATES = [
  { value: 0, label: 'Same as my devices' },
  { value: 48000, label: '48 kHz' },
  { value: 96000, label: '96 kHz (high quality)' },
  { value: 192000, label: '192 kHz (highest)' },
];
const SOURCE = { voicemeeter: 'From VoiceMeeter', file: 'Imported file', saved: 'Saved here' };

const hkBody = $('#hk-body');
const tabKnown = (key) => SET_TABS.some((tab) => tab.key === key);
let setTab = store.get('vw.settab', 'general');
if (!tabKnown(setTab)) setTab = 'general';
let cfgRen = null;
let pcSound = { auto: null, st: null };
// Whether the desktop's tray shows the program's icon (some Linux desktops have none); null
// while unknown. Read with the sign-in state.
let trayShown = null;
let hkErr = {};

const sourceLabel = (source) => (Object.hasOwn(SOURCE, source) ? SOURCE[source] : 'Saved here');

function hotkeysHTML() {
  const tabs = SET_TABS.map(({ key, title, icon: name, sub }) => {
    const on = key === setTab;
    return `<button type="button" role="tab" id="set-tab-${key}" data-settab="${key}" aria-selected="${on}" aria-controls="set-pane" tabindex="${on ? 0 : -1}">`
      + `${icon(name)}<span>${title}<small>${sub}</small></span></button>`;
  }).join('');
  const tab = SET_TABS.find(({ key }) => key === setTab);
  return `<nav class="set-nav" role="tablist" aria-label="Settings sections" aria-orientation="vertical">${tabs}</nav>`
    + `<section id="set-pane" class="set-pane" role="tabpanel" aria-labelledby="set-tab-${setTab}">`
    + `<header><h2>${tab.title}</h2><p class="muted">${tab.sub}</p></header>${setPaneHTML()}</section>`;
}

function setPaneHTML() {
  switch (setTab) {
    case 'general': return generalHTML();
    case 'audio': return audioHTML();
    case 'sound': return soundHTML();
    case 'configs': return configsHTML();
    case 'shortcuts': return shortcutsHTML();
    case 'pcs': return pcsHTML();
    case 'setup': return setupPaneHTML();
    default: return '';
  }
}

function renderHotkeys(options) {
  if ($('#hotkeys').open) redrawBox(hkBody, hotkeysHTML(), options);
}

function goSetTab(key, focus) {
  setTab = key;
  cfgRen = null;
  store.set('vw.settab', key);
  renderHotkeys();
  if (focus) $(`#set-tab-${key}`)?.focus();
}

const pcSoundAnswers = newestAnswers();

async function loadPcSound() {
  const answer = (name) => invoke(name, {}).then((value) => value, () => null);
  const ticket = pcSoundAnswers.ask();
  const [auto, st, tray] = await Promise.all([answer('get_autostart'), answer('default_status'), answer('tray_shown')]);
  if (!pcSoundAnswers.take(ticket)) return;
  pcSound = { auto: typeof auto === 'boolean' ? auto : null, st: st && typeof st === 'object' ? st : null };
  trayShown = typeof tray === 'boolean' ? tray : null;
  // The answers come while the user may already be typing (a config's name).
  renderHotkeys({ keepTyping: true });
  loadDriver();
}

const switchHTML = (id, text, on, hint, off = false) => `<div class="set-card"><label class="switch"><input id="${id}" type="checkbox" role="switch"${on ? ' checked' : ''}${off ? ' disabled' : ''}>${text}</label><p class="muted">${hint}</p></div>`;

function generalHTML() {
  // Without a tray there is nowhere to keep running: closing the window quits, whatever the
  // stored wish, which takes effect again once a tray shows the icon.
  const noTray = trayShown === false;
  let out = noTray
    ? switchHTML('set-tray', 'Keep running in the tray when I close the window', false,
      'Your desktop has no tray to keep Auravindle in, so closing the window quits Auravindle and its audio stops. '
      + 'Once your desktop shows a tray (on GNOME, a tray icon extension adds one), this switch works.', true)
    : switchHTML('set-tray', 'Keep running in the tray when I close the window', store.get('vw.tray', true),
      'Audio keeps playing. Click the Auravindle icon near the clock to open it again, or right-click it to quit.');
  if (pcSound.auto !== null) {
    out += switchHTML('set-auto', 'Start Auravindle when I sign in', pcSound.auto,
      (noTray ? 'Starts quietly in the tray once your desktop shows one, otherwise with its window open.' : 'Starts quietly in the tray.')
      + ' While Auravindle is your PC\'s sound device, PC sound only plays while it runs.');
  }
  return out + updHTML();
}

function audioHTML() {
  const rate = preset?.sample_rate ?? 0;
  const options = RATES.map(({ value, label: text }) => `<option value="${value}"${value === rate ? ' selected' : ''}>${text}</option>`).join('');
  return `<div class="set-card"><div class="field"><label for="set-rate">Mixing rate</label><select id="set-rate">${options}</select></div>`
    + '<p class="muted">Auravindle mixes and sends network audio at this rate. Each device keeps '
    + sysText('the highest rate Windows runs it at (Sound settings, device, Advanced)', 'the rate the sound server runs it at')
    + ' and is converted, so any choice works with any device.</p></div>'
    + `<div class="set-card"><h3>Audio engine</h3><p>${running ? 'Running.' : 'Off.'} Restarting finds new or reconnected devices and reopens everything.</p>`
    + `<div class="row"><button class="btn" type="button" data-restart>${icon('restart')}Restart audio engine</button></div></div>`;
}

function soundHTML() {
  const st = pcSound.st;
  const name = (device) => `<b>${esc(device ?? 'unknown')}</b>`;
  const text = st ? `${sysText('Windows', 'The system')} plays through ${name(st.playback)} and records from ${name(st.recording)}.`
    : `<span class="muted">Checking ${sysText('Windows', "the system's")} sound devices…</span>`;
  const nothingSaved = st && !st.saved_playback && !st.saved_recording;
  return `<div class="set-card"><p>${text}</p><div class="row"><button id="set-restore" class="btn" type="button"${nothingSaved ? ' disabled' : ''}>Restore my previous sound devices</button></div>`
    + `<p class="muted">Puts back the speakers and microphone ${sysText('Windows', 'the system')} used before Auravindle.</p></div>`
    + `<div class="set-card drv-card">${driverHTML()}</div>`;
}

function configRowHTML(name, entry, active) {
  const n = esc(name);
  const title = cfgRen === name
    ? `<form class="row wrap" data-cfgrenform="${n}"><label class="visually-hidden" for="cfg-ren">New name</label>`
      + `<input id="cfg-ren" required maxlength="60" value="${n}"><button class="btn primary sm" type="submit">Rename</button>`
      + '<button class="btn sm" type="button" data-cfgact="cancel">Cancel</button></form>'
    : `<div class="row wrap"><b>${n}</b>${active ? '<span class="badge ok">In use</span>' : ''}<span class="badge">${sourceLabel(entry?.source)}</span></div>`;
  const main = active
    ? `<button class="btn sm" type="button" data-cfgact="update" data-n="${n}" title="Save the current setup into this config">Save changes</button>`
    : `<button class="btn primary sm" type="button" data-cfgact="use" data-n="${n}">Use</button>`;
  const tool = (act, iconName, text, tip) => `<button class="icon-btn" type="button" data-cfgact="${act}" data-n="${n}" aria-label="${text} ${n}${act === 'export' ? ' to a file' : ''}" title="${tip}">${icon(iconName)}</button>`;
  return `<div class="cfg${active ? ' on' : ''}" role="listitem"><div class="stack">${title}<p class="muted">${presetSizes(entry)} · ${esc(savedAt(entry))}</p></div>`
    + `<span class="spacer"></span><div class="row wrap">${main}${tool('rename', 'edit', 'Rename', 'Rename')}${tool('dup', 'copy', 'Duplicate', 'Duplicate')}`
    + `${tool('export', 'down', 'Export', 'Export to a file')}${tool('delete', 'trash', 'Delete', 'Delete')}</div></div>`;
}

function configsHTML() {
  const map = readPresets();
  const active = activeConfig(map);
  const names = Object.keys(map).sort((a, b) => (b === active) - (a === active) || entryTime(map[b]) - entryTime(map[a]));
  const using = active ? `Using <b>${esc(active)}</b>` : 'The current setup isn\'t saved as a config yet.';
  const list = names.length
    ? `<div class="stack" role="list">${names.map((name) => configRowHTML(name, map[name], name === active)).join('')}</div>`
    : '<div class="empty"><b>No configs yet</b><p>Save one for streaming and another for calls, or bring your VoiceMeeter setup over.</p></div>';
  return '<p class="muted">A config is a whole setup: devices, routing, levels, effects and network streams. Switch between them here; imports from VoiceMeeter and config files land here too.</p>'
    + `<div class="set-card"><p>${using}</p><form id="cfg-new" class="row wrap"><label class="visually-hidden" for="cfg-name">Config name</label>`
    + `<input id="cfg-name" required maxlength="60" placeholder="Name, e.g. Streaming"><button class="btn primary" type="submit">${icon('plus')}Save current setup as a config</button></form></div>`
    + list
    + `<div class="row wrap"><button class="btn" type="button" data-migrate>${icon('wand')}Move from VoiceMeeter…</button>`
    + `<button class="btn" type="button" data-cfg="import">${icon('up')}Import a file…</button>`
    + `<button class="btn" type="button" data-cfg="export">${icon('down')}Export everything</button></div>`
    + '<p class="muted">Import reads Auravindle configs (.json) and VoiceMeeter settings (.xml). Export everything saves all configs and shortcuts in one file for another PC.</p>';
}

function setupPaneHTML() {
  const card = (title, hint, button) => `<div class="set-card"><b>${title}</b><p class="muted">${hint}</p><div class="row">${button}</div></div>`;
  return card('First-time setup', 'Walks through devices, cables, network and shortcuts.', '<button class="btn" type="button" data-setup>Run setup again</button>')
    + card('Coming from VoiceMeeter?', 'Brings its devices, names, routing and streams over, with a review first.',
      `<button class="btn" type="button" data-migrate>${icon('wand')}Move from VoiceMeeter…</button>`)
    + card('Reset the current setup', 'Clears devices, routes, effects and streams. Saved configs are kept.',
      '<button class="btn danger" type="button" data-reset>Reset to defaults</button>');
}

// The file name offered for one config: the characters a file name cannot hold, with the blanks
// around them, become one blank.
function configFileName(name) {
  return `${name.replace(/\s*[\\/:*?"<>|]+\s*/g, ' ').trim() || 'config'}.json`;
}

async function configAction(action, name) {
  if (action === 'cancel') {
    cfgRen = null;
    renderHotkeys();
    return;
  }
  const map = readPresets();
  if (!Object.hasOwn(map, name)) return;
  const entry = map[name];
  switch (action) {
    case 'use':
      if (await loadPreset(entry?.preset, `Now using "${name}"`)) setActiveConfig(name);
      break;
    case 'update':
      map[name] = { ...entry, at: Date.now(), preset: structuredClone(preset) };
      writePresets(map);
      toast(`Saved the current setup into "${name}"`);
      break;
    case 'rename':
      cfgRen = name;
      renderHotkeys();
      $('#cfg-ren')?.select();
      return;
    case 'dup': {
      let k = 2;
      while (Object.hasOwn(map, `${name} (${k})`)) k += 1;
      const copyName = `${name} (${k})`;
      map[copyName] = { ...structuredClone(entry), at: Date.now(), source: 'saved' };
      writePresets(map);
      toast(`Made a copy: "${copyName}"`);
      break;
    }
    case 'export':
      exportConfig(entry?.preset, { [name]: entry }, configFileName(name));
      return;
    case 'delete':
      deleteSaved(name, true);
      return;
    default:
      return;
  }
  renderPresets();
  renderHotkeys();
}

function saveNewConfig(form) {
  const name = $('#cfg-name', form).value.trim();
  if (!name) return;
  const existed = Object.hasOwn(readPresets(), name);
  savePreset(name);
  setActiveConfig(name);
  toast(existed ? `Updated "${name}"` : `Saved "${name}"`);
  renderPresets();
  renderHotkeys();
}

function renameConfig(form) {
  const old = form.dataset.cfgrenform;
  const next = $('#cfg-ren', form).value.trim();
  if (next && next !== old) {
    const map = readPresets();
    if (Object.hasOwn(map, next)) {
      toast(`There is already a config called "${next}".`, { kind: 'err' });
      return;
    }
    if (Object.hasOwn(map, old)) {
      map[next] = map[old];
      delete map[old];
      writePresets(map);
      if (store.get('vw.active', null) === old) setActiveConfig(next);
    }
  }
  cfgRen = null;
  renderPresets();
  renderHotkeys();
}

async function restoreDefaults(button) {
  button.disabled = true;
  const results = await Promise.allSettled([invoke('restore_default_playback', {}), invoke('restore_default_recording', {})]);
  const failed = results.find((result) => result.status === 'rejected');
  if (failed) toast(`Couldn't restore everything: ${failed.reason}`, { kind: 'err' });
  else toast(`Your previous speakers and microphone are back as the ${sysText('Windows', 'system')} defaults.`);
  await loadPcSound();
  $('#set-restore')?.focus();
}

async function setAutostart(box) {
  try {
    await invoke('set_autostart', { on: box.checked });
    pcSound.auto = box.checked;
  } catch (error) {
    box.checked = !box.checked;
    toast(`Couldn't change start at sign-in: ${error}`, { kind: 'err' });
  }
}

function setRate(select) {
  preset.sample_rate = Number(select.value);
  restartIfRunning();
  toast(`Mixing rate: ${select.selectedOptions[0].textContent}`);
}

hkBody.addEventListener('click', (event) => {
  const tab = event.target.closest('[data-settab]');
  if (tab) {
    goSetTab(tab.dataset.settab, false);
    return;
  }
  const act = event.target.closest('[data-cfgact]');
  if (act) configAction(act.dataset.cfgact, act.dataset.n);
  else if (event.target.closest('#set-restore')) restoreDefaults(event.target.closest('#set-restore'));
  else if (event.target.closest('[data-reset]')) $('#reset').click();
});

hkBody.addEventListener('keydown', (event) => {
  const tab = event.target.closest('[data-settab]');
  if (!tab) return;
  const at = SET_TABS.findIndex(({ key }) => key === tab.dataset.settab);
  const moves = { ArrowDown: at + 1, ArrowUp: at - 1, Home: 0, End: SET_TABS.length - 1 };
  if (!Object.hasOwn(moves, event.key)) return;
  event.preventDefault();
  goSetTab(SET_TABS[(moves[event.key] + SET_TABS.length) % SET_TABS.length].key, true);
});

hkBody.addEventListener('change', (event) => {
  const { id } = event.target;
  if (id === 'set-tray') {
    store.set('vw.tray', event.target.checked);
    invoke('set_close_to_tray', { on: event.target.checked }).catch(() => {});
  } else if (id === 'set-auto') {
    setAutostart(event.target);
  } else if (id === 'set-rate') {
    setRate(event.target);
  }
});

hkBody.addEventListener('submit', (event) => {
  event.preventDefault();
  if (event.target.id === 'cfg-new') saveNewConfig(event.target);
  else if (event.target.matches('[data-cfgrenform]')) renameConfig(event.target);
});

// Dialog openers: the settings here; the phone remote's is with its dialog.
document.addEventListener('click', (event) => {
  const opener = event.target.closest('[data-open]');
  if (opener?.dataset.open === 'hotkeys') {
    hkErr = {};
    openDialog($('#hotkeys'));
    renderHotkeys();
    loadPcSound();
  }
});

