
// ---- Slot writes ---------------------------------------------------------------------------------
// A write replaces the whole description: fields not given (the colour tag too) become empty.
function putStrip(i, input, fields) {
  preset.inputs[i] = input;
  preset.strip_meta[i] = { ...EMPTY_S, ...fields };
}

function putBus(b, output, fields) {
  preset.outputs[b] = output;
  preset.bus_meta[b] = { ...EMPTY_B, ...fields };
}

const FLAT = () => ({ bass: 0, mid: 0, treble: 0 });

// A card's outgoing streams as [stream, index in vban_out]: a strip's are those that send it,
// a bus's its own.
function sendsOf(kind, i) {
  const out = [];
  preset.vban_out.forEach((s, k) => {
    if (kind === 'strip' ? s.strip === i : s.bus === i && s.strip === null) out.push([s, k]);
  });
  return out;
}

// ---- Structural change and automatic routing --------------------------------------------------------
async function change(edit, link = true) {
  const strips = usedStrips();
  const buses = usedBuses();
  edit();
  if (link) linkNew(strips, buses);
  breakLoops();
  morph(renderAll);
  await pushGraph();
  await restartIfRunning();
}

// Routes every pair of used slots of which at least one is new; routes that exist stay.
function linkNew(strips, buses) {
  for (const i of usedStrips()) {
    for (const b of usedBuses()) {
      if ((!strips.includes(i) || !buses.includes(b)) && !isEcho(i, b)) preset.graph.strips[i].routes[b] = true;
    }
  }
}

// Desktop audio must not play where it comes from: into a call app (which plays to the system's
// default, the Desktop cable) or back into the cable it is captured from.
function isEcho(i, b) {
  if (stripKind(i) !== 'desktop') return false;
  if (busKind(b) === 'apps') return true;
  const output = preset.outputs[b];
  if (!output) return false;
  const source = vwCables.find((c) => c.capture === preset.inputs[i]) ?? vwCable(DESKTOP);
  return Boolean(source) && output === source.playback;
}

// ---- Clearing and releasing slots -----------------------------------------------------------------
function clearStrip(i) {
  putStrip(i, null, {});
  preset.vban_in = preset.vban_in.filter((s) => s.strip !== i);
  preset.vban_out = preset.vban_out.filter((s) => s.strip !== i);
  const s = preset.graph.strips[i];
  Object.assign(s, { gain: 1, mute: false, solo: false, tone: FLAT() });
  s.routes.fill(false);
  s.gate.enabled = false;
  s.comp.enabled = false;
  for (const [key, pad] of Object.entries(PADS)) s[key] = { ...pad.def };
}

function clearBus(b) {
  putBus(b, null, {});
  preset.vban_out = preset.vban_out.filter((s) => !(s.bus === b && s.strip === null));
  for (const s of preset.graph.strips) s.routes[b] = false;
  Object.assign(preset.graph.buses[b], { gain: 1, mute: false, tone: FLAT() });
  preset.graph.buses[b].eq.enabled = false;
  preset.graph.buses[b].limiter.enabled = false;
}

// Undoes in the system what strip i's source set up there, then writes the strip blank. A
// refusal is passed on with the strip as it was; the caller redraws and saves.
async function releaseStrip(i) {
  if (i === undefined || !stripUsed(i)) return;
  const kind = stripKind(i);
  const meta = sMeta(i);
  if (kind === 'app') {
    if (meta.cable_instance) {
      try {
        await invoke('remove_cable', { instance: meta.cable_instance });
      } catch (error) {
        // A cable the system no longer has (a sound server started without it) is removed already.
        if (await cableListed(meta.cable_instance)) throw error;
      }
      vwCables = vwCables.filter((c) => !sameInstance(c.instance, meta.cable_instance));
      await refreshDevices();
    }
    // The list is polled only while the easy view shows; from the console it may be old or empty.
    await refreshApps();
    for (const app of apps.filter((a) => sameExe(a.exe, meta.app_exe))) {
      await invoke('set_app_device', { pid: app.pid, device: null }).catch(() => {});
    }
  } else if (kind === 'desktop') {
    await invoke('restore_default_playback', {});
  }
  preset.vban_in = preset.vban_in.filter((s) => s.strip !== i);
  putStrip(i, null, {});
}

// Releases the strip `at` (none: nothing) to fill strip i; a refusal is shown as a failed change
// of strip i. Answers whether the strip may be filled.
async function releaseOrSay(i, at = i) {
  try {
    await releaseStrip(at);
    return true;
  } catch (error) {
    toast(`Couldn't change ${stripLabel(i)}: ${error}`, { kind: 'err' });
    return false;
  }
}

// The program's cable of that name, made when missing.
async function ensureCable(name) {
  await refreshCables();
  let cable = vwCable(name);
  if (!cable) {
    cable = await invoke('create_cable', { name });
    vwCables.push(cable);
    await refreshDevices();
  }
  return cable;
}

// ---- Slots picked by running flows ---------------------------------------------------------------
// A flow picks its slot before its first wait and may finish long after (an admin prompt); until
// it ends, that slot counts as used for every other flow, so two flows never fill one slot.
const reserved = { strip: new Map(), bus: new Map() };

const slotTaken = (kind) => (i) => (kind === 'strip' ? stripUsed(i) : busUsed(i)) || reserved[kind].has(i);
const slotFor = (at) => at ?? freeSlot(slotTaken('strip'), true);

async function onSlot(kind, at, virtual, body) {
  const i = at ?? freeSlot(slotTaken(kind), virtual);
  if (i === undefined) return full(kind === 'strip' ? 'inputs' : 'outputs');
  const held = reserved[kind];
  held.set(i, (held.get(i) ?? 0) + 1);
  try {
    return await body(i);
  } finally {
    if (held.get(i) > 1) held.set(i, held.get(i) - 1);
    else held.delete(i);
  }
}

// After a failure that follows a successful release, the blank strip is shown and kept.
function keepReleased(at) {
  if (at === undefined) return;
  renderAll();
  save();
}

// ---- Add input and add output --------------------------------------------------------------------
const tileList = (list) => `<div class="stack">${list.join('')}</div>`;

function addInputDlg(at) {
  if (at !== undefined) dlgData.at = at;
  const desktop = usedStrips().some((i) => stripKind(i) === 'desktop');
  openDlg('Add input', tileList([
    tile('in-device', 'mic', 'Microphone or device', 'A microphone, line-in or other recording device'),
    tile('in-app', 'app', 'App', 'Music, a game or a browser, on its own cable'),
    tile('in-desktop', 'apps', 'Desktop audio', 'Everything your PC plays', undefined, desktop ? 'Already added' : undefined),
    tile('in-net', 'network', 'Network stream', 'Audio another computer sends here'),
  ]));
}

function addOutputDlg() {
  const toApps = usedBuses().some((b) => busKind(b) === 'apps');
  openDlg('Add output', tileList([
    tile('out-device', 'speaker', 'Speakers or headphones', 'Hear the mix on this PC'),
    tile('out-apps', 'phone', 'To apps (calls/recording)', 'Discord, Zoom or OBS hear the mix as a microphone', undefined,
      toApps ? 'Already added' : undefined),
    tile('out-net', 'network', 'Network', 'Send the mix to another computer'),
  ]));
}

function deviceStep(dir) {
  const input = dir === 'in';
  const chosen = input ? preset.inputs : preset.outputs;
  dlgData.list = (input ? inputsInOrder(devices.inputs) : devices.outputs)
    .filter((name) => !isVwEnd(name) && !chosen.includes(name));
  // The sound of an output is offered as what it is, with the output's icon.
  const list = dlgData.list.map((name, k) => tile(input ? 'pick-in' : 'pick-out', input && !isMonitor(name) ? 'mic' : 'speaker',
    devLabel(name), '', k));
  const body = list.length
    ? tileList(list)
    : emptyHTML('Nothing new to add', `Every ${input ? 'recording' : 'playback'} device is already added. Plug one in and try again.`);
  openDlg(input ? 'Add a microphone or device' : 'Add speakers or headphones', backBtn(input ? 'add-in' : 'add-out') + body, '.tile');
}

async function pickDevice(dir, k) {
  const name = dlgData.list?.[k];
  if (typeof name !== 'string') return;
  const view = flowView();
  const input = dir === 'in';
  const at = input ? target() : undefined;
  await onSlot(input ? 'strip' : 'bus', at, false, async (i) => {
    try {
      await releaseStrip(at);
    } catch (error) {
      view.driverFail(error);
      return;
    }
    await change(() => (input ? putStrip : putBus)(i, name, { kind: 'device' }), at === undefined);
    view.done(`${devLabel(name)} added`);
  });
}

// ---- Apps ------------------------------------------------------------------------------------------
function appStep() {
  const seen = new Set();
  dlgData.list = [...apps]
    .sort((a, b) => Number(Boolean(b.music)) - Number(Boolean(a.music)) || String(a.name).localeCompare(String(b.name)))
    .filter((a) => {
      const exe = String(a.exe).toLowerCase();
      return !seen.has(exe) && seen.add(exe);
    });
  const added = (a) => ALL.some((i) => stripKind(i) === 'app' && sameExe(sMeta(i).app_exe, a.exe));
  const list = dlgData.list.map((a, k) => tile('pick-app', a.music ? 'music' : 'app', a.name, a.music ? 'Music' : a.exe, k,
    added(a) ? 'Already added' : undefined));
  const body = list.length
    ? tileList(list)
    : '<div class="empty"><b>No apps are playing sound</b><p>Start the app and play something, then refresh.</p>'
      + '<button class="btn" type="button" data-act="in-app">Refresh</button></div>';
  openDlg('Add an app', `${backBtn('add-in')}<p>Each app gets its own virtual cable, so you can mix it on its own.`
    + `${sysText(' Windows asks for permission to create it.', '')}</p>${body}${NOTE}`, '.tile:not(:disabled), .empty [data-act]');
}

async function addApp(a) {
  const view = flowView();
  const at = target();
  await onSlot('strip', at, true, async (i) => {
    view.busy(askingText(`Creating a cable for ${a.name}`));
    let cable;
    try {
      cable = await invoke('create_cable', { name: a.name });
    } catch (error) {
      view.driverFail(error, () => addApp(a));
      return;
    }
    const dropCable = () => invoke('remove_cable', { instance: cable.instance }).catch(() => {});
    try {
      await releaseStrip(at);
    } catch (error) {
      dropCable();
      view.driverFail(error);
      return;
    }
    try {
      await invoke('set_app_device', { pid: a.pid, device: cable.playback });
    } catch (error) {
      dropCable();
      keepReleased(at);
      view.unbusy();
      view.note(`Couldn't move ${a.name} onto its cable: ${error}`, true);
      return;
    }
    for (const other of apps) {
      if (sameExe(other.exe, a.exe) && other.pid !== a.pid) {
        invoke('set_app_device', { pid: other.pid, device: cable.playback }).catch(() => {});
      }
    }
    vwCables.push(cable);
    repinned.add(a.pid);
    await refreshDevices();
    await change(() => putStrip(i, cable.capture, { kind: 'app', name: a.name, app_exe: a.exe, cable_instance: cable.instance }),
      at === undefined);
    view.done(`${a.name} added. Its sound now comes in here.`);
  });
}

// ---- Desktop audio and the to-apps output ------------------------------------------------------------
function confirmStep(title, back, text, act, yes) {
  openDlg(title, `${backBtn(back)}<p>${text}</p>${NOTE}`
    + `<div class="dlg-actions"><button class="btn primary" type="button" data-act="${act}">${yes}</button></div>`, `[data-act="${act}"]`);
}

function desktopStep() {
  confirmStep('Add desktop audio', 'add-in', 'Auravindle becomes your PC\'s sound output, so everything the PC plays comes in here '
    + 'and you mix it like any input. Your previous output is remembered and comes back when you remove this.',
  'pick-desktop', 'Add desktop audio');
}

function toAppsStep() {
  confirmStep('Send to apps', 'add-out', 'Auravindle Mic becomes your PC\'s default microphone, so call and recording apps hear '
    + 'this mix. Your previous microphone is remembered and comes back when you remove this.', 'pick-apps', 'Use Auravindle Mic');
}

async function addDesktop() {
  const view = flowView();
  const at = target();
  await onSlot('strip', at, true, async (i) => {
    view.busy(askingText('Setting up desktop audio'));
    let released = false;
    try {
      const cable = await ensureCable(DESKTOP);
      await releaseStrip(at);
      released = true;
      await invoke('set_default_playback', { device: cable.playback });
      knownDefault('playback', cable.playback);
      await change(() => putStrip(i, cable.capture, { kind: 'desktop', name: 'Desktop audio' }), at === undefined);
    } catch (error) {
      if (released) keepReleased(at);
      view.driverFail(error, addDesktop);
      return;
    }
    view.done('Desktop audio added. Everything your PC plays now comes in here.');
  });
}

async function addToApps() {
  const view = flowView();
  await onSlot('bus', undefined, true, async (b) => {
    view.busy(askingText('Setting up Auravindle Mic'));
    try {
      const cable = await ensureCable(MIC);
      await invoke('set_default_recording', { device: cable.capture });
      knownDefault('recording', cable.capture);
      await change(() => putBus(b, cable.playback, { kind: 'apps', name: 'To apps' }));
    } catch (error) {
      view.driverFail(error, addToApps);
      return;
    }
    view.done('Apps now hear this mix as your microphone (Auravindle Mic).');
  });
}

// ---- Network streams in and out ------------------------------------------------------------------
function netInStep() {
  openDlg('Add a network stream', backBtn('add-in')
    + `<section class="stack"><h3>Streams arriving here</h3><div class="row"><button class="btn" type="button" data-act="net-scan">${icon('radar')}Find</button></div>`
    + '<div id="e-heard" class="stack"></div></section>'
    + `<section class="stack"><h3>Auravindle PCs</h3><div class="row"><button class="btn" type="button" data-act="net-peers">${icon('radar')}Search</button></div>`
    + '<div id="e-peers" class="stack"></div></section>'
    + '<form class="stack" data-form="net-in"><h3>Or enter it yourself</h3><div class="fields">'
    + '<div class="field"><label for="en-port">Port</label><input id="en-port" type="number" min="1" max="65535" value="6980" required></div>'
    + '<div class="field"><label for="en-name">Stream name</label><input id="en-name" maxlength="16" placeholder="Any stream"></div>'
    + '<div class="field"><label for="en-from">Sender IP</label><input id="en-from" placeholder="Any sender" aria-describedby="en-err"></div>'
    + '</div><p id="en-err" class="err" role="alert"></p><div class="dlg-actions"><button class="btn primary">Add stream</button></div></form>',
  '[data-act="net-scan"]');
}

async function addNetIn(fields, cardLabel) {
  const view = flowView();
  const at = target();
  await onSlot('strip', at, true, async (i) => {
    const stream = { strip: i, port: 6980, name: '', from: '', jitter_ms: 20, enabled: true, ...fields };
    if (stream.from && !/^[0-9a-f.:]+$/i.test(stream.from)) {
      const text = 'Sender must be an IP address, or empty for any.';
      if ($('#en-err', dlgBody)) fieldIssue('en-from', 'en-err', text);
      else toast(text, { kind: 'err' });
      return;
    }
    if (!(await releaseOrSay(i, at))) return;
    await change(() => {
      preset.vban_in.push(stream);
      putStrip(i, null, { kind: 'network', name: cardLabel || stream.name || 'Network stream' });
    }, at === undefined);
    view.done(`Listening for ${cardLabel || stream.name || 'a stream'} on port ${stream.port}.`);
  });
}

function netOutStep() {
  openDlg('Send to the network', backBtn('add-out')
    + `<section class="stack"><h3>Auravindle PCs</h3><div class="row"><button class="btn" type="button" data-act="net-peers">${icon('radar')}Search</button></div>`
    + '<div id="e-peers" class="stack"></div></section>'
    + `<form class="stack" data-form="net-out"><h3>Or enter an address</h3>${sendFields({ to: '', format: 'int16' })}`
    + '<div class="dlg-actions"><button class="btn primary">Add output</button></div></form>', '[data-act="net-peers"]');
}

async function addNetOut(to, format, cardLabel) {
  const view = flowView();
  const issue = outIssue({ to });
  fieldIssue('es-to', 'es-err', issue);
  if (issue) return;
  await onSlot('bus', undefined, true, async (b) => {
    const name = await myStreamName();
    await change(() => {
      preset.vban_out.push({ bus: b, strip: null, to, name, format, channels: 2, enabled: true });
      putBus(b, null, { kind: 'network', name: cardLabel || to });
    });
    view.done(`Sending the mix to ${cardLabel || to}. On that PC, add it as a network stream.`);
  });
}

// ---- A card's lost cable made again ---------------------------------------------------------------------
// The card keeps its place, name, colour, level and routes; only its cable is new. An app's
// processes move onto the new cable, desktop audio and the to-apps output become the system's
// defaults again.
async function remakeCable(kind, i) {
  const name = cardName(kind, i);
  const k = kind === 'strip' ? stripKind(i) : busKind(i);
  for (const button of $$(`[data-remake="${kind}-${i}"]`)) button.disabled = true;
  try {
    if (k === 'app') {
      const meta = sMeta(i);
      const cable = await invoke('create_cable', { name: meta.name || meta.app_exe });
      vwCables.push(cable);
      await refreshDevices();
      await refreshApps();
      for (const app of apps.filter((a) => sameExe(a.exe, meta.app_exe))) {
        repinned.add(app.pid);
        invoke('set_app_device', { pid: app.pid, device: cable.playback }).catch(() => {});
      }
      await change(() => {
        preset.inputs[i] = cable.capture;
        meta.cable_instance = cable.instance;
      }, false);
    } else if (k === 'desktop') {
      const cable = await ensureCable(DESKTOP);
      await invoke('set_default_playback', { device: cable.playback });
      knownDefault('playback', cable.playback);
      await change(() => { preset.inputs[i] = cable.capture; }, false);
    } else {
      const cable = await ensureCable(MIC);
      await invoke('set_default_recording', { device: cable.capture });
      knownDefault('recording', cable.capture);
      await change(() => { preset.outputs[i] = cable.playback; }, false);
    }
  } catch (error) {
    renderEasy();
    if (isDriverErr(error)) driverGuide(() => remakeCable(kind, i));
    else toast(`Couldn't make the cable of ${name} again: ${error}`, { kind: 'err' });
    return;
  }
  toast(`${name} has its cable again`);
}

// ---- Removing a card -------------------------------------------------------------------------------
const REMOVE_TEXT = {
  app: sysText(' Its virtual cable is removed too; Windows may ask for permission.', ' Its virtual cable is removed too.'),
  desktop: ` ${BACK_TO_OUTPUT}`,
  apps: sysText(' Windows goes back to your previous microphone.', ' The system goes back to your previous microphone.'),
};

async function removeCard(kind, i) {
  const name = cardName(kind, i);
  const k = kind === 'strip' ? stripKind(i) : busKind(i);
  const text = `It stops playing through Auravindle.${Object.hasOwn(REMOVE_TEXT, k) ? REMOVE_TEXT[k] : ''}`;
  if (!(await confirmDialog(`Remove ${name}?`, text, 'Remove'))) return;
  try {
    if (kind === 'strip') await releaseStrip(i);
    else if (k === 'apps') await invoke('restore_default_recording', {});
  } catch (error) {
    toast(`Couldn't remove ${name}: ${error}`, { kind: 'err' });
    return;
  }
  await change(() => (kind === 'strip' ? clearStrip(i) : clearBus(i)));
  toast(`Removed ${name}`);
}
