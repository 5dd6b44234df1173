
// ---- Engine: start, stop, restart and the status display ---------------------------------
let lastWarn = '';
// What the running engine was last said to go without (its start's warnings, then the status
// poll's): a sentence shows once while it lasts.
let engineWarned = [];
const deviceAnswers = newestAnswers();

// Reads the sound devices again; fails with the command's text, and the old list stays.
async function loadDevices() {
  const ticket = deviceAnswers.ask();
  const list = await invoke('devices', {});
  if (deviceAnswers.take(ticket)) devices = list;
}

// Reads the devices again and keeps the old list on a failure. After the page has made, renamed
// or removed a cable: its ends come and go as devices, and the views drawn next must know them,
// or a new cable's card reads "No device".
async function refreshDevices() {
  try {
    await loadDevices();
  } catch {
    // The old list stays; the device watch asks again.
  }
}

// Devices that come and go by themselves (a headset plugged in, a cable made by another copy)
// show without a restart: the list is read every 2 s while the page shows. A changed list
// redraws the views, held back while a picker, the card menu or a dialog is open, which a
// redraw would close or take the focus from.
const DEVICE_WATCH_MS = 2000;
let devicesDrawn = '';  // the list the views were last drawn with, as JSON

const redrawWouldDisturb = () => document.activeElement?.matches('select') || menuOpen() || $$('dialog[open]').length > 0;

async function watchDevices() {
  if (!document.hidden && preset) {
    await refreshDevices();
    if (JSON.stringify(devices) !== devicesDrawn && !redrawWouldDisturb()) {
      // Cable ends that came or went may be cables that did (a sound server restarted without them).
      await refreshCables();
      renderAll();
    }
  }
  setTimeout(watchDevices, DEVICE_WATCH_MS);
}

// Meters and status asked for before the engine started or stopped describe the engine before,
// and so do the byte counts the streams' bitrates were taken from: a new engine counts from zero.
function engineChanged() {
  meterAnswers.changed();
  statusAnswers.changed();
  lastNet.clear();
}
// What the engine last said keeps its audio from playing (status `error`); '' while all is well.
let engineTrouble = '';

function setState(state, text) {
  engineTrouble = '';
  $('#state').title = '';
  $('#state').dataset.state = state;
  $('#state-text').textContent = text;
  const go = $('#go');
  go.setAttribute('aria-pressed', String(running));
  go.innerHTML = running ? `${icon('stop')}Stop` : `${icon('play')}Start`;
  syncPower();
}

async function start() {
  // This engine replaces a microphone test the setup wizard may be running: the wizard must not
  // stop it when it ends its test.
  suTesting = false;
  if (breakLoops()) renderAll();
  setState('starting', 'Starting…');
  try {
    const warnings = await invoke('start', { preset });
    running = true;
    engineChanged();
    const status = await invoke('status', {});
    setState('running', `Running · ${status.rate / 1000} kHz`);
    const text = (warnings || []).join(' ');
    if (text && text !== lastWarn) toast(text, { kind: 'err', ms: 12000 });
    lastWarn = text;
    engineWarned = warnings || [];
    renderNetwork();
  } catch (error) {
    running = false;
    engineChanged();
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
  engineChanged();
  setState('stopped', 'Stopped');
  renderNetwork();
}

const toggleEngine = () => (running ? stop() : start());

// From the status poll: an engine that lost its sound server says so until it has started again
// by itself; the display follows, and the first word of trouble shows as a toast. What it goes
// without since its start (a device that went away, one its own start after the server came back
// skipped) shows as a start's warnings do.
function showEngineTrouble(status) {
  if (!running || $('#state').dataset.state === 'starting') return;
  const warnings = status.warnings || [];
  const fresh = warnings.filter((sentence) => !engineWarned.includes(sentence));
  if (fresh.length) toast(fresh.join(' '), { kind: 'err', ms: 12000 });
  engineWarned = warnings;
  const trouble = status.error || '';
  if (trouble === engineTrouble) return;
  const was = engineTrouble;
  if (trouble) {
    setState('error', 'Not running');
    if (!was) toast(trouble, { kind: 'err' });
  } else {
    setState('running', `Running · ${status.rate / 1000} kHz`);
    toast('Audio engine restarted');
  }
  engineTrouble = trouble;
  $('#state').title = trouble;
}

async function restartIfRunning() {
  save();
  if (running) await start();
}

async function restartNow() {
  try {
    await loadDevices();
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

document.addEventListener('click', (event) => {
  if (event.target.closest('[data-restart]')) restartEngine();
});
