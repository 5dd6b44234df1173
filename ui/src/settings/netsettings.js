
// ---- Network settings ------------------------------------------------------------------------
// The adapter that network audio and the phone remote use, LAN discovery of other Auravindle
// PCs, the firewall banner and this PC's stream name. Replies from other PCs are escaped
// wherever they enter markup.

const NO_PEERS = 'No other Auravindle PCs found. They must be on the same network with “Let other PCs find this one” on.';

let fw = null;
let fwPublic = false;
let adapters = [];
let peers = null;
let discoverable = store.get('vw.net.discoverable', true) !== false;

// The name this PC gives the streams it sends: its host name in printable ASCII, at most 16
// characters.
async function myStreamName() {
  let host = '';
  try {
    const status = await invoke('status', {});
    if (typeof status?.host_name === 'string') host = status.host_name;
  } catch {
    // The fallback name below.
  }
  return host.replace(/[^\x20-\x7e]/g, '').slice(0, 16) || 'Auravindle';
}

// ---- Firewall banner -------------------------------------------------------------------------
// The ports network audio comes in on: VBAN's default one and those of the session's incoming
// streams (the phone remote's and discovery's the native side knows itself).
function audioPorts() {
  const ports = new Set([6980, ...(preset?.vban_in ?? []).map((s) => s.port)]);
  return [...ports].filter((p) => Number.isInteger(p) && p > 0 && p < 65536).sort((a, b) => a - b);
}

// A native text shown as a sentence of its own: a capital first and a full stop last.
const asSentence = (text) => `${text.charAt(0).toUpperCase()}${text.slice(1)}${/[.!?]$/.test(text) ? '' : '.'}`;

function firewallHTML() {
  if (!fw || fw.allowed === true) return '';
  const pub = fw.network_public === true
    ? `<label class="row"><input type="checkbox" data-fwpublic${fwPublic ? ' checked' : ''}>${esc(sysText(
      'Also allow on this network (it is marked Public). Windows treats it as public; only tick this at home.',
      'Also allow on this network (its firewall zone is meant for public networks). Only tick this at home.'))}</label>`
    : '';
  const head = `<div class="fw-banner">${icon('shield')}<div class="stack"><b>${esc(sysText('Windows Firewall may block incoming audio and the phone remote',
    'The firewall may block incoming audio and the phone remote'))}</b>`;
  // Rules the native side cannot read or change: say how to check them instead of offering Allow.
  if (typeof fw.how_to_check === 'string' && fw.how_to_check) {
    return `${head}<p class="muted" data-fwcheck>${esc(asSentence(fw.how_to_check))}</p></div></div>`;
  }
  return `${head}${pub}`
    + '<div class="row"><button class="btn primary sm" type="button" data-fwallow>Allow Auravindle</button></div></div></div>';
}

function renderFirewall() {
  const html = firewallHTML();
  for (const slot of $$('.fw-slot')) slot.innerHTML = html;
}

async function checkFirewall() {
  try {
    const status = await invoke('firewall_status', { ports: audioPorts() });
    fw = isMap(status) ? status : null;
  } catch {
    fw = null;
  }
  renderFirewall();
}

async function allowFirewall(button) {
  button.disabled = true;
  try {
    const status = await invoke('allow_firewall', { public: fwPublic, ports: audioPorts() });
    fw = isMap(status) ? status : null;
    toast(sysText('Auravindle is allowed through Windows Firewall.', 'Auravindle is allowed through the firewall.'));
    renderFirewall();
  } catch (error) {
    toast(`Firewall: ${error}`, { kind: 'err' });
    button.disabled = false;
  }
}

// ---- Adapters --------------------------------------------------------------------------------
function renderBind() {
  const cur = preset?.bind_ip ?? '';
  const list = adapters.map(({ name, ip }) => [name, ip]);
  // A saved adapter that is gone stays listed, and chosen, until the user picks another.
  if (cur && !adapters.some(({ ip }) => ip === cur)) list.push(['Not connected', cur]);
  $('#net-bind').innerHTML = '<option value="">All adapters</option>'
    + list.map(([name, ip]) => `<option value="${esc(ip)}"${ip === cur ? ' selected' : ''}>${esc(name)} (${esc(ip)})</option>`).join('');
}

async function changeBind(select) {
  preset.bind_ip = select.value;
  await restartIfRunning();
  if (remoteInfo.running) await restartRemote();
}

// ---- Discovery -------------------------------------------------------------------------------
function peerHTML(p, k) {
  return `<article class="peer card"><div class="stack"><b>${esc(p.name)}</b><span class="mono muted">${esc(p.ip)} · ${esc(p.app)} ${esc(p.version)}</span></div>`
    + `<div class="field"><label for="pb-${k}">Send which output</label><select id="pb-${k}">${busChoices(0)}</select></div>`
    + `<div class="row wrap"><button class="btn primary sm" type="button" data-psend="${k}">Send my audio here</button>`
    + `<button class="btn sm" type="button" data-plisten="${k}">Listen to this PC</button></div></article>`;
}

function renderPeers(note) {
  const box = $('#peers');
  if (peers === null) box.innerHTML = '';
  else if (!peers.length) box.innerHTML = `<p class="muted">${esc(note ?? NO_PEERS)}</p>`;
  else {
    box.innerHTML = peers.map(peerHTML).join('')
      + '<p class="muted">The other PC must then press <em>Find incoming streams</em> and <em>Add</em> (or <em>Listen to this PC</em>) on its side.</p>';
  }
}

// The discovery replies of one search: records only.
async function findPeerList() {
  const list = await invoke('peers', bindArg());
  return Array.isArray(list) ? list.filter(isMap) : [];
}

async function scanPeers(button) {
  button.disabled = true;
  button.innerHTML = `${icon('radar')}Searching…`;
  let note;
  try {
    peers = await findPeerList();
  } catch (error) {
    peers = [];
    note = `Search failed: ${error}`;
  }
  renderPeers(note);
  button.disabled = false;
  button.innerHTML = `${icon('radar')}Search`;
}

async function sendToPeer(k) {
  const p = peers?.[k];
  if (!p) return;
  const bus = Number($(`#pb-${k}`).value);
  const name = await myStreamName();
  preset.vban_out.push({ bus, strip: null, to: `${p.ip}:${peerPort(p)}`, name, format: 'int16', channels: 2, enabled: true });
  renderAll();
  await restartIfRunning();
  toast(`Sending ${BUS[bus]} to ${p.name}. On ${p.name}, press Find incoming streams, then Add.`);
}

function listenToPeer(k) {
  const p = peers?.[k];
  if (!p) return;
  addIn({ from: String(p.ip ?? ''), name: '' });
  const strip = preset.vban_in[preset.vban_in.length - 1].strip;
  toast(`Listening to ${p.name} on ${stripLabel(strip)}. Change the input in the stream's settings if you like.`);
}

async function setDiscoverable(on) {
  discoverable = on;
  store.set('vw.net.discoverable', on);
  for (const box of $$('[data-disc]')) box.checked = on;
  try {
    await invoke('set_discoverable', { on });
  } catch (error) {
    toast(`Discovery: ${error}`, { kind: 'err' });
  }
}

// ---- Start-up --------------------------------------------------------------------------------
async function initNetwork() {
  const box = $('#discoverable');
  box.dataset.disc = '';
  box.checked = discoverable;
  try {
    const list = await invoke('adapters', {});
    adapters = Array.isArray(list) ? list.filter((a) => isMap(a) && typeof a.name === 'string' && typeof a.ip === 'string') : [];
  } catch {
    adapters = [];
  }
  renderBind();
  invoke('set_discoverable', { on: discoverable }).catch(() => {});
}

function initSettings() {
  initNetwork();
  if (hk.enabled) applyHotkeys();
  if (remote.enabled) setRemote(true);
  eventLoop();
  publishLoop();
  remoteStatusLoop();
}

document.addEventListener('click', (event) => {
  const allow = event.target.closest('[data-fwallow]');
  if (allow) allowFirewall(allow);
});
document.addEventListener('change', (event) => {
  const { target } = event;
  if (target.matches('[data-fwpublic]')) {
    fwPublic = target.checked;
    for (const box of $$('[data-fwpublic]')) box.checked = fwPublic;
  } else if (target.matches('[data-disc]')) {
    setDiscoverable(target.checked);
  }
});
$('#net-bind').addEventListener('change', (event) => changeBind(event.target));
$('#peer-scan').addEventListener('click', (event) => scanPeers(event.currentTarget));
$('#peers').addEventListener('click', (event) => {
  const send = event.target.closest('[data-psend]');
  const listen = event.target.closest('[data-plisten]');
  if (send) sendToPeer(Number(send.dataset.psend));
  else if (listen) listenToPeer(Number(listen.dataset.plisten));
});
