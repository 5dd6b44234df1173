
// ---- The program's cables, the apps that play, and the system defaults -----------------------------
// Two of the program's cables are system cables: Desktop is meant to be the default playback
// device (everything the PC plays arrives on its capture end), Mic the default recording device
// (the to-apps output plays into it).
const DESKTOP = 'Desktop';
const MIC = 'Mic';
const DRIVER_NOTE = 'The Auravindle cable driver is needed for apps and PC sound.';

let vwCables = [];
let apps = [];
const appAnswers = newestAnswers();
const repinned = new Set();
let defSt = null;
let defAt = 0;
const defAnswers = newestAnswers();
let pollTimer = null;
let pollErr = '';

// Older versions named their devices with the product word twice; their short name keeps it once.
const vwCable = (name) => vwCables.find((c) => c.name === name || c.name === `Auravindle ${name}`);
const isVwEnd = (name) => vwCables.some((c) => c.playback === name || c.capture === name);
// Executable names and device instance ids do not depend on letter case; empty never matches.
const sameIgnoringCase = (a, b) => typeof a === 'string' && a !== '' && typeof b === 'string' && a.toLowerCase() === b.toLowerCase();
const sameExe = sameIgnoringCase;
// A cable's instance id, the same for its two forms: the sound server's cables were named
// ROOT\MEDIA\0001 before they had their playback end's name (auravindle_cable_0001), and sessions
// saved then still name them so.
const cableKey = (id) => (typeof id === 'string' ? id.toLowerCase().replace(/^root\\media\\/, 'auravindle_cable_') : id);
const sameInstance = (a, b) => sameIgnoringCase(cableKey(a), cableKey(b));

// Replaces the known cables by the system's list; answers whether it could be read (if not, the
// known list stays).
async function refreshCables() {
  try {
    const list = await invoke('list_vw_cables', {});
    if (!Array.isArray(list)) return false;
    vwCables = list;
    return true;
  } catch {
    return false;
  }
}

// Whether the system still has the cable of that instance id; a list that cannot be read counts
// as having it.
async function cableListed(instance) {
  return !(await refreshCables()) || vwCables.some((c) => sameInstance(c.instance, instance));
}

async function readApps() {
  const ticket = appAnswers.ask();
  const list = await invoke('apps', {});
  if (appAnswers.take(ticket) && Array.isArray(list)) apps = list;
}

async function refreshApps() {
  try {
    await readApps();
  } catch {
    // The last list serves.
  }
}

// ---- System slots ---------------------------------------------------------------------------------
// While the system cables exist, desktop audio and the to-apps output sit on them: each on the
// slot that already has its kind, else on the first free one in the virtual order.
const SYSTEM_SLOTS = [
  { cable: DESKTOP, kind: 'strip', slotKind: 'desktop', end: 'capture', name: 'Desktop audio' },
  { cable: MIC, kind: 'bus', slotKind: 'apps', end: 'playback', name: 'To apps' },
];

function ensureSystem(dry = false) {
  let changed = false;
  for (const slot of SYSTEM_SLOTS) {
    const cable = vwCable(slot.cable);
    if (!cable) continue;
    const strip = slot.kind === 'strip';
    const meta = strip ? sMeta : bMeta;
    const at = ALL.find((k) => meta(k).kind === slot.slotKind) ?? freeSlot(slotTaken(slot.kind), true);
    if (at === undefined || (strip ? preset.inputs : preset.outputs)[at] === cable[slot.end]) continue;
    changed = true;
    const name = (meta(at).kind === slot.slotKind && meta(at).name) || slot.name;
    if (!dry) (strip ? putStrip : putBus)(at, cable[slot.end], { kind: slot.slotKind, name });
  }
  return changed;
}

function isSystem(kind, i) {
  if (kind === 'strip') return stripKind(i) === 'desktop' && Boolean(vwCable(DESKTOP));
  return busKind(i) === 'apps' && Boolean(vwCable(MIC));
}

// ---- Lost cables ----------------------------------------------------------------------------------
// A card whose source is one of the program's cables that the system no longer has (a sound
// server started without the user's cables): neither listed as a cable nor as a device.
function lostCable(kind, i) {
  if (!offDev(kind, i)) return false;
  if (kind === 'bus') return busKind(i) === 'apps' && !vwCable(MIC);
  const k = stripKind(i);
  if (k === 'desktop') return !vwCable(DESKTOP);
  const instance = sMeta(i).cable_instance;
  return k === 'app' && Boolean(instance) && !vwCables.some((c) => sameInstance(c.instance, instance));
}

function lostWarn(kind, i) {
  if (!lostCable(kind, i)) return '';
  return `<div class="ec-warn" role="status">${icon('shield')}<span>Its virtual cable is missing.</span>`
    + `<button class="btn sm" type="button" data-remake="${kind}-${i}">Make it again</button></div>`;
}

// ---- Default devices -----------------------------------------------------------------------------
function defWarn(kind, i) {
  if (!defSt || !isSystem(kind, i)) return '';
  const strip = kind === 'strip';
  const current = strip ? defSt.playback : defSt.recording;
  const wanted = strip ? vwCable(DESKTOP).playback : vwCable(MIC).capture;
  if (!current || current === wanted) return '';
  return `<div class="ec-warn" role="status">${icon('shield')}<span>${strip ? 'PC sound goes to' : 'Apps record from'} `
    + `<b>${esc(current)}</b>, not Auravindle.</span><button class="btn sm" type="button" data-fixdef="${strip ? 'playback' : 'recording'}">Fix</button></div>`;
}

// Asks the system at most every 2 s unless forced; redraws the cards only for a new answer, and
// holds a new answer back while a menu or dialog is open (a redraw would close or unfocus it).
// Answers the status it read (null when the call failed), or nothing when it asked nothing.
async function pollDefaults(force = false) {
  if (!force && Date.now() - defAt < 2000) return undefined;
  defAt = Date.now();
  const old = defSt;
  const ticket = defAnswers.ask();
  let status = null;
  try {
    status = await invoke('default_status', {});
  } catch {
    // Unknown until the next answer.
  }
  const read = status && typeof status === 'object' ? status : null;
  if (!defAnswers.take(ticket)) return read;
  defSt = read;
  if (JSON.stringify(defSt) === JSON.stringify(old)) return read;
  if (menuOpen() || $$('dialog[open]').length) {
    defSt = old;
    defAt = 0;
    return read;
  }
  renderEasy();
  return read;
}

// A default the page has just set: the card drawn next must not warn about the one before it,
// which the last poll still holds.
function knownDefault(flow, device) {
  defAnswers.changed();
  if (defSt) defSt = { ...defSt, [flow]: device };
}

async function fixDefault(flow) {
  const playback = flow === 'playback';
  const cable = playback ? vwCable(DESKTOP) : vwCable(MIC);
  if (!cable || (!playback && flow !== 'recording')) return;
  try {
    if (playback) await invoke('set_default_playback', { device: cable.playback });
    else await invoke('set_default_recording', { device: cable.capture });
  } catch (error) {
    toast(`Couldn't change the ${sysText('Windows', 'system')} default: ${error}`, { kind: 'err' });
    return;
  }
  await pollDefaults(true);
  toast(playback ? 'PC sound goes through Auravindle again' : 'Apps record from Auravindle Mic again');
}

// ---- App pinning ---------------------------------------------------------------------------------
// A new process of an app with its own cable may start on another device; each process is moved
// onto the cable once for the page's life, so one the user then moves elsewhere stays there.
function repin() {
  for (const meta of preset.strip_meta) {
    if (meta.kind !== 'app' || !meta.app_exe) continue;
    const play = vwCables.find((c) => sameInstance(c.instance, meta.cable_instance))?.playback;
    if (!play) continue;
    for (const app of apps) {
      if (!sameExe(app.exe, meta.app_exe) || app.device === play || repinned.has(app.pid)) continue;
      repinned.add(app.pid);
      invoke('set_app_device', { pid: app.pid, device: play }).catch(() => {});
    }
  }
}

// ---- The easy poll and the view's start-up ------------------------------------------------------------
// Ticks every 500 ms for the page's life; it asks the system only while the easy view shows and
// the page is visible.
async function easyPoll() {
  clearTimeout(pollTimer);
  if (mode === 'easy' && !document.hidden && preset) {
    pollDefaults();
    try {
      await readApps();
      repin();
    } catch (error) {
      const text = String(error);
      if (text !== pollErr) {
        pollErr = text;
        toast(`Couldn't list apps: ${text}`, { kind: 'err' });
      }
    }
  }
  pollTimer = setTimeout(easyPoll, 500);
}

document.addEventListener('visibilitychange', () => {
  if (!document.hidden) easyPoll();
});

async function initEasy() {
  syncModeButton();
  // Without the cable driver the list stays empty; the app and desktop flows explain the problem when used.
  await refreshCables();
  if (ensureSystem(true)) await change(() => ensureSystem());
  // The console was drawn before the cables were known: with some, its source selects must now
  // leave out their ends.
  if (vwCables.length) renderAll();
  else renderEasy();
  // Asked once whatever the mode and visibility: a window that starts in the tray shows the
  // default warnings as soon as it opens, not a poll later. Start-up's own question waits for it.
  const defaults = pollDefaults(true);
  easyPoll();
  return { defaults };
}
