'use strict';
// First-run setup wizard: eight skippable steps that write straight into the session and the
// settings the rest of the page uses. Start-up opens it until it has been closed once.

const SETUP_STEPS = ['Welcome', 'Microphone', 'Speakers or headphones', 'Virtual cables', "Make Auravindle your PC's sound device",
  'Network and phone', 'Shortcuts', 'Done'];
const [SU_MIC, SU_OUT, SU_CABLES, SU_PC, SU_NET] = [1, 2, 3, 4, 5];
const SU_LAST = SETUP_STEPS.length - 1;
const SU_PC_READY = 'Ready: PC sound runs through Auravindle Desktop, and apps hear your mix as Auravindle Mic.';

let suStep = 0;
let suTesting = false;
// The last microphone test start, resolving to whether it started: a stop waits for it, so a
// stop sent while the start is on its way never arrives first.
let suTestCall = Promise.resolve(false);
let suCables = [];
let suSecond = false;
let suFrame = 0;
let suCover = null;
let suLevel = -1;
let suBefore = '';
let suUsed = [[], []];
let suPc = { state: '', note: '', auto: true };
const suEnd = { mode: 'easy', start: false, sendB1: false };

const setupDlg = $('#setup');

// The phone remote, the network settings and the shortcuts' volume keys come from the Settings
// script; until it has them, their steps show them off and their switches do nothing more.
const suRemoteInfo = () => (typeof remoteInfo === 'undefined' ? { running: false } : remoteInfo);
const suDiscoverable = () => (typeof discoverable === 'undefined' ? true : discoverable);
const suVolKeys = () => (typeof VOL_KEYS === 'undefined' ? { AudioVolumeUp: 'up', AudioVolumeDown: 'down', AudioVolumeMute: 'mute' } : VOL_KEYS);

// ---- Markup ---------------------------------------------------------------------------------
function radio(name, value, text, on, hint) {
  return `<label class="choice"><input type="radio" name="${name}" value="${value}"${on ? ' checked' : ''}>`
    + `<span><b>${text}</b>${hint ? `<small>${hint}</small>` : ''}</span></label>`;
}

function suSwitch(id, text, on, attr = '') {
  return `<label class="switch"><input id="${id}" type="checkbox" role="switch"${attr ? ` ${attr}` : ''}${on ? ' checked' : ''}>${text}</label>`;
}

const suButton = (id, ic, text, cls = 'btn') => `<button id="${id}" class="${cls}" type="button">${ic ? icon(ic) : ''}${text}</button>`;
const suSelect = (id, text, options) => `<div class="field"><label for="${id}">${text}</label><select id="${id}">${options}</select></div>`;

function suWelcomeHTML() {
  const theme = store.get('vw.theme', null) ?? 'system';
  return '<p class="lead">Auravindle mixes your microphone, apps and music and sends them to any speakers, headphones, apps or other PCs.</p>'
    + '<p class="muted">A few quick questions and you\'re ready. You can change everything later, and skip any step.</p>'
    + `<div class="row">${suButton('su-vm', 'wand', 'Coming from VoiceMeeter? Bring its setup over')}</div>`
    + `<fieldset class="stack"><legend>Theme</legend>${radio('su-theme', 'light', 'Light', theme === 'light')}`
    + `${radio('su-theme', 'dark', 'Dark', theme === 'dark')}${radio('su-theme', 'system', sysText('Same as Windows', 'Same as the desktop'), theme === 'system')}</fieldset>`;
}

function suMicHTML() {
  const test = running
    ? '<p class="muted">Audio is on, so the meter is live. Speak to see it move.</p>'
    : `<div class="row"><button id="su-test" class="btn" type="button" aria-pressed="${suTesting}">${suTesting ? 'Stop test' : 'Test microphone'}</button>`
      + '<span class="muted">Only shows the level. Nothing plays on your speakers.</span></div>';
  const none = devices.inputs.some(isMicrophone) ? 'No microphone' : 'No microphone found';
  const recorded = recordedOutput(preset.inputs[0]);
  const note = recorded
    ? `<p class="note" role="status">${esc(devLabel(preset.inputs[0]))} is what ${esc(recorded)} plays, not a microphone: `
      + `it never plays on ${esc(recorded)}, or the sound would feed back and build up.</p>`
    : '';
  return suSelect('su-mic', 'Microphone', opts(inputsInOrder(devices.inputs), preset.inputs[0], none)) + note
    + '<div class="field"><span class="label">Level</span><div class="hmeter su-meter" aria-hidden="true">'
    + `<div data-sulvl="0" style="transform:scaleX(${1 - shown[0]})"></div></div></div>${test}`;
}

function suSpeakersHTML() {
  const second = preset.outputs[1] || suSecond
    ? suSelect('su-out2', 'Also play on', opts(devices.outputs, preset.outputs[1], 'Nothing else'))
    : `<div class="row">${suButton('su-add2', 'plus', 'Also play on another device')}</div>`;
  return '<p class="muted">Your microphone and apps on virtual cables will play here.</p>'
    + `${suSelect('su-out', 'Speakers or headphones', opts(devices.outputs, preset.outputs[0], 'Choose a device'))}${second}`;
}

function suCablesHTML() {
  const intro = '<p>A virtual cable is a pretend speaker: an app plays into it, and Auravindle picks the sound up so you can mix it.</p>';
  if (!suCables.length) {
    return `${intro}<div class="empty"><b>No virtual cables found</b><p>`
      + sysText('Install VB-Cable (free) or the Auravindle cable driver (it needs Windows test mode), then run setup again from Settings.',
        'The sound server makes them when you need one: the next step makes two, and each app you add in Easy mode gets its own.')
      + ' You can skip this.</p></div>';
  }
  const rows = suCables.map((pair) => {
    const connected = preset.inputs.includes(pair.capture) || preset.outputs.includes(pair.playback);
    return `<li><b>${esc(pair.name)}</b> <span class="muted">${connected ? 'Connected' : 'Not connected yet'}</span></li>`;
  }).join('');
  return `${intro}<ul class="stack su-cables">${rows}</ul>`
    + `<div class="row">${suButton('su-cables', 'wand', 'Connect them automatically', 'btn primary')}</div>`
    + `<label class="check"><input id="su-b1" type="checkbox"${suEnd.sendB1 ? ' checked' : ''}>`
    + 'Also send my microphone to a virtual cable, so call and recording apps can use it</label>';
}

function suPcHTML() {
  const settled = suPc.state === 'busy' || suPc.state === 'done';
  return `<p>Auravindle can sit in front of ${sysText('Windows', "the system's sound")} like a mixing desk:</p><ul class="su-list">`
    + '<li><b>Desktop audio:</b> everything your PC plays comes into Auravindle first, as an input you can mix.</li>'
    + '<li><b>Auravindle Mic:</b> call and recording apps hear your mix as their microphone.</li></ul>'
    + `<p class="muted">${sysText('The installer sets this up. If Windows changed it since (a new headset can take over), press the button to put it back.',
      'Press the button to set this up. If the system changes it later (a new headset can take over), press it again to put it back.')} `
    + 'Your previous speakers and microphone are remembered; Settings can put them back any time.</p>'
    + `<div class="set-card drv-card">${driverHTML()}</div>`
    + suSwitch('su-auto', 'Start Auravindle when I sign in', suPc.auto)
    + `<div class="row"><button id="su-pc" class="btn primary" type="button"${settled ? ' disabled' : ''}>`
    + `${suPc.state === 'done' ? 'Ready' : 'Make Auravindle my sound device'}</button></div>`
    + `<p id="su-pc-note" role="status" class="note${suPc.state === 'err' ? ' err' : ''}">${esc(suPc.note)}</p>`;
}

function suNetHTML() {
  const remote = suRemoteInfo();
  const phone = remote.running
    ? `<div class="qr">${remote.qr_svg ?? ''}</div><p class="mono su-url">${esc(remote.url)}</p>`
    : '';
  return `<div class="fw-slot"></div>${suSwitch('su-disc', 'Let other PCs running Auravindle find this one', suDiscoverable(), 'data-disc')}`
    + '<p class="muted">Control volumes and music from your phone\'s browser. Phone and PC must be on the same Wi-Fi.</p>'
    + `${suSwitch('su-remote', 'Phone remote', remote.running)}${phone}`;
}

function suKeysHTML() {
  return '<p class="muted">Use keys from any app. Add your own key combinations later in Settings.</p>'
    + suSwitch('su-hk', 'Global keyboard shortcuts', hk.enabled)
    + `<p class="muted">The volume keys then change your main output instead of ${SYSTEM_VOLUME}.</p>`
    + suSwitch('su-vol', 'Use keyboard volume keys for Auravindle', hk.volKeys);
}

function suDoneHTML() {
  return '<p class="lead">All set.</p><fieldset class="stack"><legend>How should Auravindle look?</legend>'
    + radio('su-mode', 'easy', 'Easy (recommended)', suEnd.mode === 'easy', 'Big, simple controls for your microphone, speakers and apps.')
    + radio('su-mode', 'advanced', 'Advanced mixer', suEnd.mode === 'advanced', 'The full console: 8 inputs, 8 outputs, routing, effects and network.')
    + `</fieldset>${suSwitch('su-start', 'Start audio now', suEnd.start)}`;
}

const SETUP_HTML = [suWelcomeHTML, suMicHTML, suSpeakersHTML, suCablesHTML, suPcHTML, suNetHTML, suKeysHTML, suDoneHTML];
const setupStepHTML = () => SETUP_HTML[suStep]();

// ---- Rendering and moving between steps ---------------------------------------------------------
// Without focusHead the focus stays on the control that had it, redrawn under the same id.
function renderSetup(focusHead = true) {
  const keep = !focusHead && setupDlg.contains(document.activeElement) ? document.activeElement.id : '';
  $('#su-count').textContent = `Step ${suStep + 1} of ${SETUP_STEPS.length}`;
  $('#su-dots').innerHTML = SETUP_STEPS.map((_, k) => (k < suStep ? '<li class="done"></li>' : k === suStep ? '<li class="now"></li>' : '<li></li>')).join('');
  $('#setup-body').innerHTML = `<h2 id="su-h" tabindex="-1">${esc(SETUP_STEPS[suStep])}</h2>${setupStepHTML()}`;
  $('#su-back').disabled = suStep === 0;
  $('#su-next').textContent = suStep === SU_LAST ? 'Finish' : 'Next';
  suCover = $('[data-sulvl]', setupDlg);
  suLevel = -1;
  if (suStep === SU_NET) {
    renderFirewall();
    checkFirewall();
  }
  if (focusHead) $('#su-h').focus();
  else if (keep) document.getElementById(keep)?.focus();
}

// Redraws the step it was called for, if that is still the one on screen, and focuses a control;
// one that is disabled hands the focus to the step's heading, so it stays in the wizard.
function suRedraw(step, focusId) {
  if (!setupDlg.open || suStep !== step) return;
  renderSetup(false);
  const control = focusId && document.getElementById(focusId);
  if (control) (control.disabled ? $('#su-h') : control).focus();
}

function goStep(k) {
  if (suStep === SU_MIC && k !== SU_MIC) stopTest();
  suStep = Math.min(SU_LAST, Math.max(0, k));
  renderSetup();
}

// ---- Microphone test ----------------------------------------------------------------------------
// The engine runs a copy of the session with every route off and nothing sent out: the meters
// move, nothing plays. The page's own running flag is not touched. suTesting is set before the
// start is sent, so a stop or an engine start of the page meanwhile (which clears it) is seen.
async function startTest() {
  const silent = structuredClone(preset);
  for (const s of silent.graph.strips) s.routes.fill(false);
  silent.vban_out = [];
  suTesting = true;
  const call = invoke('start', { preset: silent }).then(() => true, (error) => {
    toast(`Couldn't test the microphone: ${error}`, { kind: 'err' });
    return false;
  });
  suTestCall = call;
  if (!(await call) && suTestCall === call) suTesting = false;
  suRedraw(SU_MIC, 'su-test');
}

async function stopTest() {
  if (!suTesting) return;
  suTesting = false;
  if (!(await suTestCall)) return;
  await invoke('stop', {}).catch(() => {});
}

async function toggleTest() {
  // Audio turned on meanwhile (a tray item, a shortcut, the phone) makes the meter live: no test.
  if (running) {
    suRedraw(SU_MIC, 'su-mic');
    return;
  }
  if (!suTesting) {
    await startTest();
    return;
  }
  await stopTest();
  suRedraw(SU_MIC, 'su-test');
}

// Draws In 1's displayed level while the wizard is open; only a transform changes, and only when
// the level did.
function suMeter() {
  if (!setupDlg.open) {
    suFrame = 0;
    return;
  }
  const level = shown[0];
  if (suCover && level !== suLevel) {
    suLevel = level;
    suCover.style.transform = `scaleX(${1 - level})`;
  }
  suFrame = requestAnimationFrame(suMeter);
}

// ---- Making Auravindle the PC's sound device ----------------------------------------------------------
async function suMakeDefault() {
  const pc = suPc;
  const set = (state, note) => {
    pc.state = state;
    pc.note = note;
    if (pc === suPc) suRedraw(SU_PC, 'su-pc');
  };
  set('busy', askingText("Setting up Auravindle's sound devices"));
  try {
    const desktop = await ensureCable(DESKTOP);
    await invoke('set_default_playback', { device: desktop.playback });
    const mic = await ensureCable(MIC);
    await invoke('set_default_recording', { device: mic.capture });
    ensureSystem();
    save();
    await pollDefaults(true);
  } catch (error) {
    if (isDriverErr(error)) driverGuide(suMakeDefault);
    else toast(`${DRIVER_NOTE} (${error})`, { kind: 'err' });
    set('err', `${DRIVER_NOTE} ${error}`);
    return;
  }
  try {
    await invoke('set_autostart', { on: pc.auto });
  } catch (error) {
    toast(`Couldn't change start at sign-in: ${error}`, { kind: 'err' });
  }
  set('done', 'Done. PC sound now runs through Auravindle, and apps hear your mix as Auravindle Mic.');
}

// The opening check: both defaults already on the system cables make the step ready, unless the
// user has pressed the button meanwhile (or the wizard was opened again).
function onSetupDefaults(pc, status) {
  const desktop = vwCable(DESKTOP);
  const mic = vwCable(MIC);
  if (pc !== suPc || pc.state || !desktop || !mic || !status) return;
  if (status.playback !== desktop.playback || status.recording !== mic.capture) return;
  pc.state = 'done';
  pc.note = SU_PC_READY;
  if (setupDlg.open && suStep === SU_PC) renderSetup(false);
}

async function suConnectCables() {
  try {
    const [next, n] = await invoke('auto_assign_cables', { preset });
    preset = withDefaults(next);
    save();
    toast(n > 0 ? `Connected ${n} virtual cable end${n > 1 ? 's' : ''}.` : 'All virtual cables are already connected.');
  } catch (error) {
    toast(`Virtual cables: ${error}`, { kind: 'err' });
  }
  suRedraw(SU_CABLES, 'su-cables');
}

// ---- Opening and closing -------------------------------------------------------------------------
const firstRealDevice = (names) => names.find((name) => !isVirtualDev(name)) ?? null;
// A recording device that is a microphone or the like: not the sound of an output, not virtual.
const isMicrophone = (name) => !isMonitor(name) && !isVirtualDev(name) && !isVwEnd(name);
// The microphone a first run starts from: the PC's own default recording device, when that is one.
const defaultMicrophone = (status) => {
  const name = status?.recording;
  return name && devices.inputs.includes(name) && isMicrophone(name) ? name : null;
};

async function openSetup() {
  suStep = 0;
  suSecond = false;
  suUsed = [usedStrips(), usedBuses()];
  const pc = { state: '', note: '', auto: true };
  suPc = pc;
  const defaults = invoke('default_status', {});
  defaults.then((status) => onSetupDefaults(pc, status), () => {});
  setupDlg.returnValue = '';
  suEnd.mode = mode;
  suEnd.start = running;
  // A first run starts from the PC's own microphone and the first real output; a later run never
  // changes In 1 or A1.
  if (!store.get('vw.welcomed', false)) {
    const status = await defaults.catch(() => null);
    preset.inputs[0] ??= defaultMicrophone(status);
    preset.outputs[0] ??= firstRealDevice(devices.outputs);
  }
  suBefore = JSON.stringify([preset.inputs, preset.outputs]);
  try {
    const pairs = await invoke('cables', {});
    suCables = Array.isArray(pairs) ? pairs : [];
  } catch {
    suCables = [];
  }
  loadDriver();
  renderSetup(false);
  // Closed only now: the Settings may have been opened while the devices were read.
  const settings = $('#hotkeys');
  if (settings.open) settings.close();
  if (!setupDlg.open) openDialog(setupDlg);
  $('#su-h').focus();
  cancelAnimationFrame(suFrame);
  suFrame = requestAnimationFrame(suMeter);
}

setupDlg.addEventListener('close', async () => {
  cancelAnimationFrame(suFrame);
  suFrame = 0;
  await stopTest();
  store.set('vw.welcomed', true);
  if (suEnd.sendB1 && preset.outputs[5]) preset.graph.strips[0].routes[5] = true;
  linkNew(suUsed[0], suUsed[1]);
  const done = setupDlg.returnValue === 'done';
  if (done && suEnd.mode !== mode) setMode(suEnd.mode);
  else renderAll();
  await pushGraph();
  if (running && JSON.stringify([preset.inputs, preset.outputs]) !== suBefore) await restartIfRunning();
  else if (done && suEnd.start) await start();
  if (done) toast('Setup done.');
});

// ---- Controls -------------------------------------------------------------------------------------
function refuseVolKeys(box) {
  if (!box.checked || !hk.binds.some((bind) => Object.hasOwn(suVolKeys(), bind.accel))) return false;
  box.checked = false;
  toast('One of your shortcuts uses a volume key. Change it in Settings first.', { kind: 'err' });
  return true;
}

const SETUP_CHANGES = {
  'su-mic': async (el) => {
    preset.inputs[0] = el.value || null;
    save();
    if (!suTesting) {
      suRedraw(SU_MIC, 'su-mic');
      return;
    }
    await stopTest();
    await startTest();
  },
  'su-out': (el) => {
    preset.outputs[0] = el.value || null;
    save();
  },
  'su-out2': (el) => {
    preset.outputs[1] = el.value || null;
    save();
  },
  'su-b1': (el) => { suEnd.sendB1 = el.checked; },
  'su-auto': (el) => {
    suPc.auto = el.checked;
    if (suPc.state !== 'done') return;
    invoke('set_autostart', { on: el.checked }).catch((error) => toast(`Couldn't change start at sign-in: ${error}`, { kind: 'err' }));
  },
  'su-remote': async (el) => {
    await setRemote(el.checked);
    suRedraw(SU_NET, 'su-remote');
  },
  'su-hk': (el) => {
    hk.enabled = el.checked;
    applyHotkeys();
  },
  'su-vol': (el) => {
    if (refuseVolKeys(el)) return;
    hk.volKeys = el.checked;
    hk.volTarget = 'bus-0';
    if (el.checked) {
      hk.enabled = true;
      $('#su-hk').checked = true;
    }
    applyHotkeys();
  },
  'su-start': (el) => { suEnd.start = el.checked; },
};

setupDlg.addEventListener('change', (event) => {
  const el = event.target;
  if (el.name === 'su-theme') {
    const theme = el.value === 'system' ? null : el.value;
    store.set('vw.theme', theme);
    applyTheme(theme);
  } else if (el.name === 'su-mode') {
    suEnd.mode = el.value;
  } else if (Object.hasOwn(SETUP_CHANGES, el.id)) {
    SETUP_CHANGES[el.id](el);
  }
});

const SETUP_BUTTONS = {
  'su-test': () => toggleTest(),
  'su-pc': () => suMakeDefault(),
  'su-add2': () => {
    suSecond = true;
    suRedraw(SU_OUT, 'su-out2');
  },
  'su-cables': () => suConnectCables(),
  'su-back': () => goStep(suStep - 1),
  'su-next': () => (suStep === SU_LAST ? setupDlg.close('done') : goStep(suStep + 1)),
};

setupDlg.addEventListener('click', (event) => {
  const button = event.target.closest('button');
  if (button && !button.disabled && Object.hasOwn(SETUP_BUTTONS, button.id)) SETUP_BUTTONS[button.id]();
});

// Coming from VoiceMeeter ends the wizard as a finish does, then opens the migration.
setupDlg.addEventListener('click', (event) => {
  if (!event.target.closest('#su-vm')) return;
  setupDlg.close('done');
  openMigrate();
});

document.addEventListener('click', (event) => {
  if (event.target.closest('[data-setup]')) openSetup();
});
