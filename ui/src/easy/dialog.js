
// ---- The easy dialog and its toolkit ------------------------------------------------------------
// Every step of the add flows and every card dialog replaces the body of one modal dialog.
// dlgData lives from the dialog's opening to its closing.
const dlg = $('#e-dlg');
const dlgBody = $('#e-dlg-body');
let dlgData = {};
// Counts the dialog's openings, so that a flow that outlived its dialog leaves a later one alone.
let dlgOpening = 0;

dlg.addEventListener('close', () => {
  dlgData = {};
  dlgOpening += 1;
});

const target = () => dlgData.at;

function openDlg(title, body, focus) {
  $('#e-dlg-title').textContent = title;
  dlgBody.innerHTML = body;
  if (!dlg.open) openDialog(dlg);
  const first = (focus && $(focus, dlgBody)) || $(':is([data-act], input, select, button):not(:disabled)', dlgBody);
  focusDrawn(first ?? $('[data-close]', dlg));
}

function tile(act, ic, title, hint, v, off) {
  const second = hint ? `<small>${esc(off ?? hint)}</small>` : '';
  return `<button class="tile" type="button" data-act="${act}"${v === undefined ? '' : ` data-v="${v}"`}`
    + `${off ? ` disabled title="${esc(off)}"` : ''}>${icon(ic)}<span><b>${esc(title)}</b>${second}</span></button>`;
}

const backBtn = (act) => `<button class="btn sm ghost" type="button" data-act="${act}">${icon('back')}Back</button>`;

const NOTE = '<p id="e-note" class="note" role="status"></p>';

function setNote(text, error = false) {
  const note = $('#e-note', dlgBody);
  if (!note) return;
  note.textContent = text;
  note.classList.toggle('err', error);
}

const dlgControls = () => $$('button, input, select', dlgBody);

function busy(text) {
  for (const el of dlgControls()) el.disabled = true;
  setNote(text);
}

function unbusy() {
  for (const el of dlgControls()) if (!el.hasAttribute('title')) el.disabled = false;
}

function done(message) {
  if (dlg.open) dlg.close();
  toast(message);
}

function full(what) {
  toast(`All 8 ${what} are in use. Remove one first.`, { kind: 'err' });
}

function driverFail(error, retry) {
  unbusy();
  setNote(`${DRIVER_NOTE} ${error}`, true);
  if (isDriverErr(error)) driverGuide(retry);
  else toast(`${DRIVER_NOTE} (${error})`, { kind: 'err' });
}

// The toolkit as one flow sees it: once its dialog has closed (and perhaps opened again for
// something else) the flow only reports through toasts and the driver guide.
function flowView() {
  const opening = dlgOpening;
  const mine = () => opening === dlgOpening;
  return {
    busy: (text) => mine() && busy(text),
    unbusy: () => mine() && unbusy(),
    note: (text, error) => mine() && setNote(text, error),
    done: (message) => (mine() ? done(message) : toast(message)),
    driverFail(error, retry) {
      if (mine()) return driverFail(error, retry);
      if (isDriverErr(error)) return driverGuide(retry);
      return toast(`${DRIVER_NOTE} (${error})`, { kind: 'err' });
    },
  };
}

// A field's problem under it: the error line says why, the field is marked and takes the focus.
function fieldIssue(fieldId, errId, text) {
  const field = $(`#${fieldId}`, dlgBody);
  const line = $(`#${errId}`, dlgBody);
  if (line) line.textContent = text;
  if (!field) return;
  field.setAttribute('aria-invalid', String(Boolean(text)));
  if (text) field.focus();
}

// ---- Network finders and the send fields ----------------------------------------------------------
const QUALITY = { int16: 'Standard (16-bit)', int24: 'High (24-bit)', float32: 'Lossless (32-bit float)' };
const FOUND_BUTTON = { heard: 'Add', 'peer-in': 'Listen to this PC', 'peer-out': 'Send here', 'peer-fill': 'Use' };
const bindArg = () => ({ bind: preset.bind_ip || '' });

// A port another PC announces is used only when it can be one; a wrong one would make every
// later start fail.
const peerPort = (peer) => (Number.isInteger(peer?.vban_port) && peer.vban_port >= 1 && peer.vban_port <= 65535 ? peer.vban_port : 6980);

function sendFields(v) {
  const formats = [v.format, ...Object.keys(QUALITY)].filter((f, k, all) => all.indexOf(f) === k);
  const options = formats.map((f) => `<option value="${esc(f)}"${f === v.format ? ' selected' : ''}>${esc(QUALITY[f] ?? f)}</option>`);
  return '<div class="field"><label for="es-to">Address (IP:port)</label>'
    + `<input id="es-to" name="to" value="${esc(v.to)}" placeholder="192.168.1.20:6980" required aria-describedby="es-err"></div>`
    + '<p id="es-err" class="err" role="alert"></p>'
    + `<div class="field"><label for="es-fmt">Quality</label><select id="es-fmt" name="format">${options.join('')}</select></div>`;
}

function foundLine(what, entry) {
  if (what === 'heard') return `${entry.from} → :${entry.port} · ${entry.channels} ch`;
  return `${entry.ip} · ${entry.app} ${entry.version}`;
}

function drawFound(box, list, what, empty) {
  dlgData[what] = list;
  if (!box.isConnected) return;
  box.innerHTML = list.length
    ? list.map((entry, k) => `<div class="found"><div><b>${esc(entry.name || '(unnamed)')}</b><small>${esc(foundLine(what, entry))}</small></div>`
      + `<button class="btn sm" type="button" data-act="pick-${what}" data-v="${k}">${FOUND_BUTTON[what]}</button></div>`).join('')
    : `<p class="muted">${esc(empty)}</p>`;
}

async function find(button, command, args, box, what, empty) {
  button.disabled = true;
  try {
    const list = await invoke(command, args);
    drawFound(box, Array.isArray(list) ? list : [], what, empty);
  } catch (error) {
    drawFound(box, [], what, `Search failed: ${error}`);
  }
  button.disabled = false;
}

function scanHeard(button) {
  find(button, 'vban_scan', { port: 6980, ...bindArg() }, $('#e-heard', dlgBody), 'heard',
    'No streams arrived on port 6980. The other PC must send to this PC\'s address.');
}

// Which PC rows a search makes depends on the form on screen.
function searchPeers(button) {
  const what = button.closest('form[data-form="send"]') ? 'peer-fill' : $('form[data-form="net-out"]', dlgBody) ? 'peer-out' : 'peer-in';
  find(button, 'peers', bindArg(), $('#e-peers', dlgBody), what,
    'No other Auravindle PCs found. They need “Let other PCs find this one” turned on.');
}

// ---- The dialog's clicks and form submits -------------------------------------------------------
const foundAt = (what, el) => dlgData[what]?.[Number(el.dataset.v)];

const DLG_ACTS = {
  'add-in': () => addInputDlg(),
  'add-out': () => addOutputDlg(),
  'in-device': () => deviceStep('in'),
  'out-device': () => deviceStep('out'),
  'in-app': async () => {
    await refreshApps();
    appStep();
  },
  'in-desktop': () => desktopStep(),
  'out-apps': () => toAppsStep(),
  'in-net': () => netInStep(),
  'out-net': () => netOutStep(),
  'pick-in': (el) => pickDevice('in', Number(el.dataset.v)),
  'pick-out': (el) => pickDevice('out', Number(el.dataset.v)),
  'pick-app': (el) => {
    const app = dlgData.list?.[Number(el.dataset.v)];
    if (app) addApp(app);
  },
  'pick-desktop': () => addDesktop(),
  'pick-apps': () => addToApps(),
  'net-scan': (el) => scanHeard(el),
  'net-peers': (el) => searchPeers(el),
  'pick-heard': (el) => {
    const s = foundAt('heard', el);
    if (s) addNetIn({ port: s.port, name: s.name, from: s.from });
  },
  'pick-peer-in': (el) => {
    const peer = foundAt('peer-in', el);
    if (peer) addNetIn({ from: peer.ip, port: peerPort(peer) }, peer.name);
  },
  'pick-peer-out': (el) => {
    const peer = foundAt('peer-out', el);
    if (peer) addNetOut(`${peer.ip}:${peerPort(peer)}`, $('#es-fmt', dlgBody)?.value ?? 'int16', peer.name);
  },
  'pick-peer-fill': (el) => fillPeer(foundAt('peer-fill', el)),
  'send-del': (el) => removeSend(Number(el.dataset.v)),
};

dlg.addEventListener('click', (event) => {
  const el = event.target.closest('[data-act]');
  if (!el || el.disabled || !Object.hasOwn(DLG_ACTS, el.dataset.act)) return;
  DLG_ACTS[el.dataset.act](el);
});

const DLG_FORMS = {
  'net-in': (form) => {
    $('#en-err', form).textContent = '';
    const text = (id) => $(`#${id}`, form).value.trim();
    addNetIn({ port: Number(text('en-port')), name: text('en-name'), from: text('en-from') });
  },
  'net-out': (form) => addNetOut($('#es-to', form).value.trim(), $('#es-fmt', form).value),
  send: (form) => saveSend(form),
  rename: (form) => saveRename(form),
};

dlg.addEventListener('submit', (event) => {
  event.preventDefault();
  const form = event.target;
  if (Object.hasOwn(DLG_FORMS, form.dataset.form)) DLG_FORMS[form.dataset.form](form);
});
