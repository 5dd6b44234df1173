
// ---- Phone remote ------------------------------------------------------------------------
// The native side runs the server, makes the access code and queues the phone's mixer actions;
// the page starts and stops it, keeps the code so saved links keep working, and publishes a
// snapshot of the mixer four times a second while it runs.

const OFF = Object.freeze({ running: false, url: '', qr_svg: '', clients: 0 });
const PORT_RANGE = 'Use a port from 1024 to 65535.';
const validPort = (n) => Number.isInteger(n) && n >= 1024 && n <= 65535;

// The stored settings laid over the defaults, member by member, so that a damaged entry cannot
// start the server on a port the page would refuse.
const remote = { enabled: false, port: 8686, token: null };
{
  const saved = store.get('vw.remote', {});
  if (isMap(saved)) {
    if (typeof saved.enabled === 'boolean') remote.enabled = saved.enabled;
    if (validPort(saved.port)) remote.port = saved.port;
    if (typeof saved.token === 'string') remote.token = saved.token;
  }
}
let remoteInfo = OFF;
// Counts starts and stops: a status answer that left before one of them describes a server that
// is gone, and must not turn the switch back on.
let remoteTurn = 0;

function renderRemote() {
  const { running: on, url, qr_svg: qr, clients } = remoteInfo;
  $('#rm-on').checked = on;
  $('#rm-port').value = String(remote.port);
  $('#rm-live').hidden = !on;
  // The QR code is the native side's own drawing of the link; nothing from the network is in it.
  $('#rm-qr').innerHTML = on ? qr : '';
  setText($('#rm-url'), url);
  setText($('#rm-clients'), clients > 0 ? `${clients} phone${clients > 1 ? 's' : ''} connected` : 'Waiting for a phone to connect…');
}

// The access code of a link the server answered; throws when there is none to keep.
function linkCode(info) {
  let code = null;
  try {
    code = new URL(info.url).searchParams.get('t');
  } catch {
    // Read as missing below.
  }
  if (!code) throw new Error(`the link it made can't be read (${isMap(info) ? String(info.url) : 'no link'})`);
  return code;
}

// Starts and stops run one after another in the order they were asked for, so a restart's start
// (a port typed, then the switch clicked off) cannot land after the stop that followed it.
let remoteChain = Promise.resolve();
function inTurn(step) {
  remoteChain = remoteChain.then(step, step);
  return remoteChain;
}

function setRemote(on) {
  return inTurn(() => applyRemote(on));
}

async function applyRemote(on) {
  remoteTurn += 1;
  remote.enabled = on;
  let started = false;
  try {
    if (on) {
      const info = await invoke('remote_start', { port: remote.port, bind: preset?.bind_ip || '', token: remote.token ?? null });
      started = true;
      remote.token = linkCode(info);
      remoteInfo = { running: info.running === true, url: info.url, qr_svg: String(info.qr_svg ?? ''), clients: Number(info.clients) || 0 };
    } else {
      await invoke('remote_stop', {});
      remoteInfo = OFF;
    }
  } catch (error) {
    // A server that started must not go on accepting the code while the page says it is off.
    if (started) await invoke('remote_stop', {}).catch(() => {});
    toast(`Phone remote: ${error?.message ?? error}`, { kind: 'err' });
    remote.enabled = false;
    remoteInfo = OFF;
  }
  store.set('vw.remote', remote);
  renderRemote();
}

function restartRemote() {
  return inTurn(async () => {
    await invoke('remote_stop', {}).catch(() => {});
    await applyRemote(true);
  });
}

async function setRemotePort(field) {
  const n = field.value.trim() === '' ? NaN : Number(field.value);
  const ok = validPort(n);
  setText($('#rm-port-err'), ok ? '' : PORT_RANGE);
  field.setAttribute('aria-invalid', String(!ok));
  if (!ok) return;
  remote.port = n;
  store.set('vw.remote', remote);
  if (remoteInfo.running) await restartRemote();
}

async function newRemoteLink() {
  remote.token = null;
  await restartRemote();
  toast('New link made. Phones and PCs with the old link must add it again.');
}

// ---- Mixer snapshot ------------------------------------------------------------------------
const dbOf = (gain) => (gain > 0 ? gainDb(gain) : -60);

function snapEntry(kind, i) {
  const ch = kind === 'strip' ? preset.graph.strips[i] : preset.graph.buses[i];
  return {
    i,
    label: label(kind, i),
    name: kind === 'strip' ? stripName(i) : busName(i),
    db: dbOf(ch.gain),
    mute: ch.mute === true,
    level: Math.round(shown[kind === 'strip' ? i : 8 + i] * 100) / 100,
  };
}

function mixerState() {
  return {
    running,
    strips: usedStrips().map((i) => snapEntry('strip', i)),
    buses: usedBuses().map((b) => snapEntry('bus', b)),
    names: { strips: ALL.map(stripName), buses: ALL.map(busName) },
  };
}

function publishLoop() {
  if (remoteInfo.running && preset) invoke('publish_state', { state: mixerState() }).catch(() => {});
  setTimeout(publishLoop, 250);
}

async function remoteStatusLoop() {
  if (remote.enabled) {
    try {
      const turn = remoteTurn;
      const info = await invoke('remote_status', {});
      const stale = turn !== remoteTurn || !remote.enabled;
      if (!stale && (info.running !== remoteInfo.running || info.clients !== remoteInfo.clients || info.url !== remoteInfo.url)) {
        remoteInfo = info;
        renderRemote();
      }
    } catch {
      // Dropped: the next poll tries again.
    }
  }
  setTimeout(remoteStatusLoop, 2000);
}

// ---- The dialog ------------------------------------------------------------------------------
document.addEventListener('click', (event) => {
  if (event.target.closest('[data-open]')?.dataset.open !== 'remote') return;
  renderRemote();
  openDialog($('#remote'));
  checkFirewall();
});

$('#rm-on').addEventListener('change', (event) => setRemote(event.target.checked));
$('#rm-port').addEventListener('change', (event) => setRemotePort(event.target));
$('#rm-copy').addEventListener('click', () => copy(remoteInfo.url, 'Link'));
$('#rm-new').addEventListener('click', newRemoteLink);
