
// ---- Global shortcuts --------------------------------------------------------------------
// Key combinations that run one action on one target while another program has focus, and the
// keyboard's volume keys taken over for one channel. The native side registers exactly the
// accelerator texts it is given and sends the same text back when one is pressed, so the page
// compares texts, never keys.

const ACTIONS = {
  mute: 'Mute on/off',
  up: 'Volume up (+2 dB)',
  down: 'Volume down (\u22122 dB)',
  solo: 'Solo on/off',
  play_pause: 'Play / pause',
  next: 'Next track',
  prev: 'Previous track',
  toggle: 'Turn audio on/off',
};
const STEP = 20;  // fader units: 2 dB
const VOL_KEYS = { AudioVolumeUp: 'up', AudioVolumeDown: 'down', AudioVolumeMute: 'mute' };
// What the volume keys change when Auravindle does not take them.
const SYSTEM_VOLUME = sysText('the Windows volume', 'the system volume');
const LONE_OK = ['AudioVolumeUp', 'AudioVolumeDown', 'AudioVolumeMute', 'MediaPlayPause', 'MediaTrackNext',
  'MediaTrackPrevious', 'MediaStop'];
const MODS = { Control: 'Ctrl', Alt: 'Alt', Shift: 'Shift', Meta: 'Super' };
const KEY_NAMES = {
  AudioVolumeUp: 'Volume up',
  AudioVolumeDown: 'Volume down',
  AudioVolumeMute: 'Volume mute',
  MediaPlayPause: 'Play/Pause',
  MediaTrackNext: 'Next track',
  MediaTrackPrevious: 'Previous track',
  MediaStop: 'Stop',
  Space: 'Space',
};
const REC_HINT = 'Press to record a new key combination. Escape cancels.';

const isChannelTarget = (target) => typeof target === 'string' && /^(strip|bus)-[0-7]$/.test(target);
const isTarget = (target) => target === 'audio' || target === 'media' || isChannelTarget(target);

function actionsFor(target) {
  if (target === 'audio') return ['toggle'];
  if (target === 'media') return ['play_pause', 'next', 'prev'];
  if (target.startsWith('strip')) return ['mute', 'up', 'down', 'solo'];
  return ['mute', 'up', 'down'];
}

// Stored and imported settings come from files a user can edit: each member is taken only when
// it has the right shape, and a binding only when its target, action and keys all do, so a bad
// value can never stop the registration or the page's start-up.
function cleanBind(bind) {
  if (!isMap(bind) || !isTarget(bind.target) || typeof bind.accel !== 'string') return null;
  if (typeof bind.action !== 'string' || !actionsFor(bind.target).includes(bind.action)) return null;
  return { target: bind.target, action: bind.action, accel: bind.accel };
}

function overlayHotkeys(into, value) {
  if (!isMap(value)) return;
  if (typeof value.enabled === 'boolean') into.enabled = value.enabled;
  if (typeof value.volKeys === 'boolean') into.volKeys = value.volKeys;
  if (isChannelTarget(value.volTarget)) into.volTarget = value.volTarget;
  if (Array.isArray(value.binds)) into.binds = value.binds.map(cleanBind).filter(Boolean);
}

const hk = { enabled: false, volKeys: false, volTarget: 'bus-0', binds: [] };
overlayHotkeys(hk, store.get('vw.hotkeys', null));
let hkFailed = new Map();  // accelerator text -> why the native side refused it last time
let recording = null;      // index of the binding being recorded

function prettyAccel(accel) {
  return accel.split('+')
    .map((piece) => (Object.hasOwn(KEY_NAMES, piece) ? KEY_NAMES[piece] : piece.replace(/^(Key|Digit)/, '').replace(/^Arrow/, '')))
    .join(' + ');
}

// The accelerator of a key press, or null while only modifiers are held.
function accelOf(event) {
  if (Object.hasOwn(MODS, event.key) || /^(Control|Alt|Shift|Meta|OS)(Left|Right)?$/.test(event.code)) return null;
  const held = [event.ctrlKey && 'Ctrl', event.altKey && 'Alt', event.shiftKey && 'Shift', event.metaKey && 'Super'];
  return [...held.filter(Boolean), event.code].join('+');
}

const heldModifiers = (event) => [event.ctrlKey && 'Ctrl', event.altKey && 'Alt', event.shiftKey && 'Shift', event.metaKey && 'Win']
  .filter(Boolean).join(' + ');

function accelIssue(accel, k) {
  const key = accel.slice(accel.lastIndexOf('+') + 1);
  if (!accel.includes('+') && !LONE_OK.includes(key)) return 'Add Ctrl, Alt, Shift or Win, so the key still types normally.';
  if (hk.binds.some((bind, j) => j !== k && bind.accel === accel)) return `${prettyAccel(accel)} is already used by another shortcut.`;
  if (hk.volKeys && Object.hasOwn(VOL_KEYS, key)) return 'The volume keys option already uses this key.';
  return '';
}

function chName(target) {
  const [kind, i] = channelOf(target);
  const used = kind === 'strip' ? stripUsed(i) : busUsed(i);
  return used ? `${label(kind, i)} \u00b7 ${kind === 'strip' ? stripName(i) : busName(i)}` : label(kind, i);
}

const channelTargets = () => [...ALL.map((i) => `strip-${i}`), ...ALL.map((i) => `bus-${i}`)];

function targetOpts(current, withSpecial) {
  const special = withSpecial ? [['audio', 'Audio on/off'], ['media', 'Media player']] : [];
  return [...special, ...channelTargets().map((target) => [target, chName(target)])]
    .map(([value, text]) => `<option value="${value}"${value === current ? ' selected' : ''}>${esc(text)}</option>`).join('');
}

// The accelerators to register, in list order, each once.
function hotkeyAccels() {
  if (!hk.enabled) return [];
  const list = hk.binds.map((bind) => bind.accel).filter(Boolean);
  if (hk.volKeys) list.push(...Object.keys(VOL_KEYS));
  return [...new Set(list)];
}

// ---- The Shortcuts pane ------------------------------------------------------------------
const errLine = (text) => (text ? `<p class="err" role="alert">${esc(text)}</p>` : '');
const failLine = (accel) => (hkFailed.has(accel) ? errLine(`Couldn't use ${prettyAccel(accel)}: ${hkFailed.get(accel)}`) : '');

function keycapHTML(bind, k) {
  const rec = recording === k;
  const text = rec ? 'Press keys\u2026' : bind.accel ? prettyAccel(bind.accel) : 'Click to set';
  const cls = `keycap${rec ? ' rec' : ''}${bind.accel ? '' : ' none'}`;
  return `<div class="field"><span id="hk-kl${k}" class="label">Keys</span>`
    + `<button id="hk-k${k}" class="${cls}" type="button" data-rec="${k}" aria-labelledby="hk-kl${k} hk-k${k}" aria-describedby="hk-rec-hint">${esc(text)}</button></div>`;
}

function bindHTML(bind, k) {
  const actions = actionsFor(bind.target)
    .map((action) => `<option value="${action}"${action === bind.action ? ' selected' : ''}>${ACTIONS[action]}</option>`).join('');
  return `<div class="hk-row">`
    + `<div class="field"><label for="hk-t${k}">Control</label><select id="hk-t${k}" data-hkt="${k}">${targetOpts(bind.target, true)}</select></div>`
    + `<div class="field"><label for="hk-a${k}">Action</label><select id="hk-a${k}" data-hka="${k}">${actions}</select></div>`
    + keycapHTML(bind, k)
    + `<button id="hk-d${k}" class="icon-btn" type="button" data-hkdel="${k}" aria-label="Remove shortcut ${k + 1}" title="Remove">${icon('trash')}</button>`
    + `</div>${errLine(hkErr[`bind-${k}`])}${bind.accel ? failLine(bind.accel) : ''}`;
}

function shortcutsHTML() {
  const onHint = `They work even while Auravindle is in the background.${hk.enabled ? '' : ' Turn this on to use the shortcuts below.'}`;
  const volFails = hk.volKeys ? Object.keys(VOL_KEYS).map(failLine).join('') : '';
  const binds = hk.binds.length
    ? `<div class="stack">${hk.binds.map(bindHTML).join('')}</div>`
    : '<div class="empty"><b>No shortcuts yet</b><p>For example: Ctrl + Alt + M to mute your microphone from any app.</p></div>';
  return switchHTML('hk-on', 'Global keyboard shortcuts', hk.enabled, onHint)
    + `<div class="set-card"><label class="switch"><input id="hk-vol" type="checkbox" role="switch"${hk.volKeys ? ' checked' : ''}>Use keyboard volume keys for Auravindle</label>`
    + `<div class="field"><label for="hk-vt">Volume keys control</label><select id="hk-vt">${targetOpts(hk.volTarget, false)}</select></div>`
    + `<p class="muted">While this is on, the volume keys change Auravindle instead of ${SYSTEM_VOLUME}.</p>`
    + `${errLine(hkErr.vol)}${volFails}</div>`
    + `<h3>Your shortcuts</h3><span id="hk-rec-hint" class="visually-hidden">${REC_HINT}</span>${binds}`
    + `<div class="row"><button id="hk-add" class="btn" type="button">${icon('plus')}Add shortcut</button></div>`;
}

// ---- Registration ------------------------------------------------------------------------
// Stores the settings and hands the whole list to the native side, which replaces what it held.
// The pane shows the change at once and again with the native side's answer.
async function applyHotkeys() {
  store.set('vw.hotkeys', hk);
  hkFailed = new Map();
  renderHotkeys();
  try {
    const answer = await invoke('set_hotkeys', { accels: hotkeyAccels() });
    const failed = Array.isArray(answer?.failed) ? answer.failed : [];
    for (const entry of failed) hkFailed.set(String(entry?.accel), String(entry?.error));
    if (failed.length && !$('#hotkeys').open) {
      toast(`${failed.length} keyboard shortcut${failed.length > 1 ? 's' : ''} could not be set. Open Keyboard shortcuts to see why.`, { kind: 'err' });
    }
  } catch (error) {
    toast(`Keyboard shortcuts: ${error}`, { kind: 'err' });
  }
  renderHotkeys();
}

// ---- Running a pressed combination -------------------------------------------------------
const channel = chOf;

function setMute(kind, i, on) {
  const ch = channel(kind, i);
  if (ch && ch.mute !== on) toggleMute(kind, i);
}

function runAction(target, action) {
  if (target === 'audio') {
    toggleEngine();
    return;
  }
  if (target === 'media') {
    invoke('media_cmd', { id: null, cmd: action }).then(() => mediaAnswers.changed(), (error) => toast(`Media: ${error}`, { kind: 'err' }));
    return;
  }
  if (!isChannelTarget(target)) return;
  const [kind, i] = channelOf(target);
  const ch = channel(kind, i);
  if (!ch) return;
  if (action === 'mute') toggleMute(kind, i);
  else if (action === 'solo' && kind === 'strip') toggleSolo(i);
  else if (action === 'up' || action === 'down') {
    const step = action === 'up' ? STEP : -STEP;
    setLevel(kind, i, toGain(Math.min(FMAX, Math.max(FMIN, toFader(ch.gain) + step))));
  }
}

function onHotkey(accel) {
  if (!hk.enabled || !preset) return;
  if (hk.volKeys && Object.hasOwn(VOL_KEYS, accel)) runAction(hk.volTarget, VOL_KEYS[accel]);
  for (const bind of hk.binds) {
    if (bind.accel === accel) runAction(bind.target, bind.action);
  }
}

// ---- Editing and recording ---------------------------------------------------------------
function endRecording() {
  if (recording === null) return;
  recording = null;
  renderHotkeys();
}

function editHotkeys(el) {
  const k = Number(el.dataset.hkt ?? el.dataset.hka);
  if (el.id === 'hk-on') {
    hk.enabled = el.checked;
  } else if (el.id === 'hk-vt') {
    if (isChannelTarget(el.value)) hk.volTarget = el.value;
  } else if (el.id === 'hk-vol') {
    const taken = el.checked ? hk.binds.find((bind) => Object.hasOwn(VOL_KEYS, bind.accel)) : null;
    hkErr.vol = taken ? `${prettyAccel(taken.accel)} is used by one of your shortcuts. Remove it first.` : '';
    hk.volKeys = el.checked && !taken;
  } else if (el.dataset.hkt !== undefined && hk.binds[k] && isTarget(el.value)) {
    const bind = hk.binds[k];
    bind.target = el.value;
    if (!actionsFor(bind.target).includes(bind.action)) [bind.action] = actionsFor(bind.target);
  } else if (el.dataset.hka !== undefined && hk.binds[k] && actionsFor(hk.binds[k].target).includes(el.value)) {
    hk.binds[k].action = el.value;
  } else {
    return;
  }
  applyHotkeys();
}

function addShortcut() {
  hk.binds.push({ target: 'strip-0', action: 'mute', accel: '' });
  recording = hk.binds.length - 1;
  renderHotkeys();
  $(`#hk-k${recording}`)?.focus();
}

function removeShortcut(k) {
  if (!hk.binds[k]) return;
  hk.binds.splice(k, 1);
  hkErr = {};
  recording = null;
  applyHotkeys();
  ($('#hk-body [data-hkdel]') ?? $('#hk-add'))?.focus();
}

function recordKey(event, button) {
  const k = recording;
  if (event.key === 'Tab') {
    endRecording();
    return;
  }
  event.preventDefault();
  event.stopPropagation();
  if (event.key === 'Escape') {
    endRecording();
    return;
  }
  if (!event.code) return;
  const accel = accelOf(event);
  if (accel === null) {
    setText(button, `${heldModifiers(event)} + \u2026`);
    return;
  }
  const issue = accelIssue(accel, k);
  hkErr[`bind-${k}`] = issue;
  recording = null;
  if (!issue) hk.binds[k].accel = accel;
  applyHotkeys();
}

hkBody.addEventListener('change', (event) => editHotkeys(event.target));

hkBody.addEventListener('click', (event) => {
  const key = event.target.closest('[data-rec]');
  if (key) {
    const k = Number(key.dataset.rec);
    recording = recording === k ? null : k;
    renderHotkeys();
  } else if (event.target.closest('[data-hkdel]')) {
    removeShortcut(Number(event.target.closest('[data-hkdel]').dataset.hkdel));
  } else if (event.target.closest('#hk-add')) {
    addShortcut();
  }
});

hkBody.addEventListener('keydown', (event) => {
  const button = event.target.closest?.('[data-rec]');
  if (button && recording !== null && Number(button.dataset.rec) === recording) recordKey(event, button);
});

// A redraw puts focus back on the same key button by its id, so the check waits one task.
hkBody.addEventListener('focusout', () => setTimeout(() => {
  if (recording !== null && document.activeElement?.id !== `hk-k${recording}`) endRecording();
}));

// Escape while recording ends the recording, not the dialog.
$('#hotkeys').addEventListener('cancel', (event) => {
  if (recording !== null) event.preventDefault();
});
$('#hotkeys').addEventListener('close', () => {
  recording = null;
});
