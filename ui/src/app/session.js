
// ---- Session: save and live push --------------------------------------------------------
let saveTimer = null;
let pushInFlight = false;
let pushWanted = false;

function save() {
  clearTimeout(saveTimer);
  saveTimer = setTimeout(saveNow, 300);
}

// A save still waiting is written at once when the page goes (the program quits, an update
// restarts it): a change of its last 300 ms would go with it.
function saveNow() {
  if (saveTimer === null) return;
  clearTimeout(saveTimer);
  saveTimer = null;
  store.set('vw.session', preset);
}
window.addEventListener('beforeunload', saveNow);

async function pushGraph() {
  if (breakLoops()) renderAll();
  save();
  if (pushInFlight) {
    pushWanted = true;
    return;
  }
  pushInFlight = true;
  try {
    await invoke('set_graph', { graph: preset.graph });
  } catch (error) {
    toast(`Could not update the mix: ${error}`, { kind: 'err' });
  }
  pushInFlight = false;
  if (pushWanted) {
    pushWanted = false;
    pushGraph();
  }
}

function withDefaults(p) {
  const tone = () => ({ bass: 0, mid: 0, treble: 0 });
  for (const s of p.graph.strips) {
    s.tone ??= tone();
    for (const [key, pad] of Object.entries(PADS)) s[key] ??= { ...pad.def };
  }
  for (const b of p.graph.buses) b.tone ??= tone();
  p.bind_ip ??= '';
  p.sample_rate ??= 0;
  const metas = (old, base) => Array.from({ length: 8 }, (_, i) => ({ ...base, ...(old && old[i]) }));
  p.strip_meta = metas(p.strip_meta, { kind: '', name: '', app_exe: '', cable_instance: '', color: '' });
  p.bus_meta = metas(p.bus_meta, { kind: '', name: '', color: '' });
  for (const s of p.vban_in) s.enabled ??= true;
  for (const s of p.vban_out) {
    s.enabled ??= true;
    s.strip ??= null;
  }
  return p;
}

function setPath(path, value) {
  const keys = path.split('.');
  let at = preset;
  for (const key of keys.slice(0, -1)) at = at[key];
  at[keys[keys.length - 1]] = value;
}

async function copy(text, what) {
  try {
    await navigator.clipboard.writeText(text);
    toast(`${what} copied`);
  } catch {
    toast('Copy failed; select the text and press Ctrl+C.', { kind: 'err' });
  }
}
