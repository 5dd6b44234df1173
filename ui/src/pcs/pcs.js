'use strict';
// ---- Other PCs ---------------------------------------------------------------------------
// The Settings tab that keeps a list of other PCs running Auravindle and controls their mixers
// through their phone-remote links. Every request goes through the native pc_call; everything
// the other PC answers is untrusted: numbers are checked and clamped, texts escaped.

const PC_PORT = 8686;
const pcText = (value) => (typeof value === 'string' ? value : '');

let pcs = (() => {
  const saved = store.get('vw.pcs', []);
  if (!Array.isArray(saved)) return [];
  return saved.filter((pc) => isMap(pc) && typeof pc.url === 'string').map((pc) => ({ name: pcText(pc.name).slice(0, 60), url: pc.url }));
})();
const pcStat = new Map();  // link → true (it answered) or the error text of the last call
let pcLast = 0;
let pcCtl = null;
let pcRen = null;
let pcFound = null;
let pcPick = null;
let pcDrag = false;
let pcBusy = false;
let pcNext = null;  // { url, a }: the newest action waiting, with the link of the PC it is for

const pcsSave = () => store.set('vw.pcs', pcs);
const pcCall = (url, action) => invoke('pc_call', { url, action: action ?? null });
const pcsVisible = () => $('#hotkeys').open && setTab === 'pcs' && !document.hidden;

// The address of a link: "http://" dropped, then up to the first "/", "?" or ":"; a bracketed
// IPv6 address is read whole, up to its "]".
function pcHost(url) {
  const rest = String(url).trim().replace(/^http:\/\//i, '');
  if (rest.startsWith('[')) {
    const end = rest.indexOf(']');
    if (end > 0) return rest.slice(0, end + 1);
  }
  return rest.split(/[/?:]/)[0];
}

const pcDb = (db) => (db <= -60 ? '−∞ dB' : `${signedDb(db)} dB`);

const pcName = (pc) => pc.name || pcHost(pc.url);

// ---- Markup ----------------------------------------------------------------------------------
function pcRowHTML(pc, k) {
  const name = esc(pcName(pc));
  const st = pcStat.get(pc.url);
  const badge = st === true ? '<span class="badge ok">Online</span>'
    : typeof st === 'string' ? `<span class="badge off" title="${esc(st)}">Offline</span>` : '<span class="badge">Checking…</span>';
  const title = pcRen === pc.url
    ? `<form id="pc-renform" class="row wrap"><label class="visually-hidden" for="pc-ren">New name</label>`
      + `<input id="pc-ren" required maxlength="60" value="${esc(pc.name)}"><button class="btn primary sm" type="submit">Rename</button>`
      + '<button class="btn sm" type="button" data-pcact="cancel">Cancel</button></form>'
    : `<div class="row wrap"><b>${name}</b>${badge}</div>`;
  const where = `<span class="mono">${esc(pcHost(pc.url))}</span>${typeof st === 'string' ? ` · ${esc(st)}` : ''}`;
  const tool = (act, iconName, text) => `<button class="icon-btn" type="button" data-pcact="${act}" data-k="${k}" aria-label="${text} ${name}" title="${text}">${icon(iconName)}</button>`;
  return `<div class="cfg" role="listitem"><div class="stack">${title}<p class="muted">${where}</p></div><span class="spacer"></span>`
    + `<div class="row wrap"><button class="btn primary sm" type="button" data-pcact="control" data-k="${k}">Control</button>`
    + `${tool('rename', 'edit', 'Rename')}${tool('forget', 'trash', 'Forget')}</div></div>`;
}

function pcListHTML() {
  if (!pcs.length) return '<div class="empty"><b>No other PCs yet</b><p>Add one with its Phone remote link above.</p></div>';
  return `<div class="stack" role="list">${pcs.map(pcRowHTML).join('')}</div>`;
}

function pcFoundHTML() {
  if (pcFound === null) return '';
  if (!pcFound.length) return `<p class="muted">${esc(NO_PEERS)}</p>`;
  return pcFound.map((p, k) => {
    const name = esc(p.name);
    const pair = pcPick && pcPick.ip === p.ip
      ? `<form id="pc-pair" class="stack"><div class="field"><label for="pc-code">Link or code from ${name}</label>`
        + `<div class="row"><input id="pc-code" required placeholder="Paste the link from ${name}"><button class="btn primary sm" type="submit">Add</button></div></div>`
        + `<p class="muted">On ${name}, open Phone remote, turn it on and press Copy link. Paste it here.</p></form>`
      : '';
    return `<div class="cfg"><div class="stack"><b>${name}</b><span class="mono muted">${esc(p.ip)}</span></div><span class="spacer"></span>`
      + `<button class="btn sm" type="button" data-pcact="pick" data-k="${k}">Pair…</button>${pair}</div>`;
  }).join('');
}

// One channel of the other PC's snapshot, or '' when its slot is not a whole number 0 to 7.
function pcChHTML(kind, c) {
  if (!isMap(c) || !Number.isInteger(c.i) || c.i < 0 || c.i > 7) return '';
  const db = Math.min(12, Math.max(-60, Number.isFinite(c.db) ? c.db : -60));
  const tag = pcText(c.label);
  const extra = pcText(c.name);
  let name = tag.slice(0, 40);
  if (extra && extra !== tag) name += ` · ${extra.slice(0, 60)}`;
  // A slider needs a name to be found by; the slot's own label stands in for a missing one.
  name = esc(name || label(kind, c.i));
  const mute = c.mute === true;
  const id = `pc-${kind}-${c.i}`;
  return `<div class="pc-row"><label for="${id}">${name}</label>`
    + `<input id="${id}" type="range" min="-60" max="12" step="0.5" value="${db}" data-pckind="${kind}" data-i="${c.i}" aria-valuetext="${pcDb(db)}">`
    + `<output for="${id}">${pcDb(db)}</output>`
    + `<button id="${id}-m" class="btn sm${mute ? ' danger' : ''}" type="button" data-pcmute="${kind}" data-i="${c.i}" aria-pressed="${mute}" aria-label="Mute ${name}">${mute ? 'Muted' : 'Mute'}</button></div>`;
}

function pcRowsHTML(kind, list) {
  if (!Array.isArray(list)) return '';
  const seen = new Set();
  return list.slice(0, 8).map((c) => {
    // One row per slot: a second entry for it would repeat the row's ids.
    if (!isMap(c) || seen.has(c.i)) return '';
    seen.add(c.i);
    return pcChHTML(kind, c);
  }).join('');
}

function pcChsHTML() {
  const c = pcCtl;
  if (c.err) return `<p class="note err" role="alert">${esc(c.err)}</p>`;
  if (!Object.hasOwn(c, 'mixer')) return '<p class="muted">Connecting…</p>';
  const m = c.mixer;
  if (!isMap(m)) return '<p class="muted">That PC hasn\'t shared its mixer yet. Open Auravindle there.</p>';
  const ins = pcRowsHTML('strip', m.strips);
  const outs = pcRowsHTML('bus', m.buses);
  return `<div class="set-card"><label class="switch"><input id="pc-audio" type="checkbox" role="switch"${m.running === true ? ' checked' : ''}>Audio on</label>`
    + `<h3>Inputs</h3>${ins || '<p class="muted">No inputs in use.</p>'}<h3>Outputs</h3>${outs || '<p class="muted">No outputs in use.</p>'}</div>`;
}

function pcsBody() {
  if (pcCtl) {
    return `<div class="row"><button class="btn sm ghost" type="button" data-pcact="back">${icon('back')}All PCs</button><b>${esc(pcName(pcCtl))}</b></div>`
      + `<div id="pc-live" class="stack">${pcChsHTML()}</div>`;
  }
  return '<p class="muted">Control Auravindle on your other PCs and laptops on this network or over Tailscale. On the other PC, turn on Phone remote and copy its link.</p>'
    + '<div class="set-card"><form id="pc-add" class="stack"><div class="field"><label for="pc-url">Phone remote link of the other PC</label>'
    + `<div class="row"><input id="pc-url" required placeholder="http://192.168.1.20:8686/?t=…"><button class="btn primary" type="submit">${icon('plus')}Add PC</button></div></div></form>`
    + `<div class="row"><button class="btn" type="button" data-pcact="find">${icon('radar')}Find Auravindle PCs</button></div>`
    + `<div id="pc-found" class="stack">${pcFoundHTML()}</div></div>`
    + `<div id="pc-list">${pcListHTML()}</div>`;
}

function pcsHTML() {
  return `<div id="pcs-box" class="stack">${pcsBody()}</div>`;
}

// Redraws one box; never while a slider is held, so the control under the pointer is not replaced.
function pcRedraw(sel, html, options) {
  const box = $(sel);
  if (box && !pcDrag) redrawBox(box, html, options);
}

const pcRender = () => pcRedraw('#pcs-box', pcsBody());

// ---- Polls -----------------------------------------------------------------------------------
async function pcCheck() {
  pcLast = Date.now();
  await Promise.all(pcs.map(({ url }) => pcCall(url).then(() => pcStat.set(url, true), (error) => pcStat.set(url, String(error)))));
  if (pcsVisible() && !pcCtl) pcRedraw('#pc-list', pcListHTML(), { keepTyping: true });
}

const pcAnswers = newestAnswers();

async function pcRefresh() {
  const c = pcCtl;
  if (!c) return;
  const ticket = pcAnswers.ask();
  let state;
  let err = '';
  try {
    state = await pcCall(c.url);
  } catch (error) {
    err = `Can't reach ${pcName(c)}: ${error}`;
  }
  if (!pcAnswers.take(ticket)) return;
  if (!err) c.mixer = isMap(state) && state.mixer !== undefined ? state.mixer : null;
  c.err = err;
  if (c === pcCtl && pcsVisible()) pcRedraw('#pc-live', pcChsHTML());
}

async function pcsLoop() {
  if (pcsVisible()) {
    if (pcCtl) await pcRefresh();
    else if (Date.now() - pcLast > 3000) await pcCheck();
  }
  setTimeout(pcsLoop, 1000);
}

// One action call in flight; while it runs only the newest action waits, for the PC it was
// meant for: once another PC (or none) is controlled, it is dropped.
async function pcAct(a) {
  if (!pcCtl) return;
  if (pcBusy) {
    pcNext = { url: pcCtl.url, a };
    return;
  }
  pcBusy = true;
  let job = { url: pcCtl.url, a };
  while (job) {
    const name = pcName(pcCtl ?? job);
    try {
      await pcCall(job.url, job.a);
    } catch (error) {
      toast(`${name}: ${error}`, { kind: 'err' });
    }
    job = pcNext && pcCtl?.url === pcNext.url ? pcNext : null;
    pcNext = null;
  }
  pcBusy = false;
}

// ---- Adding, pairing, renaming -------------------------------------------------------------------
async function pcAdd(url, name, btn) {
  const link = url.trim();
  btn.disabled = true;
  try {
    await pcCall(link);
  } catch (error) {
    toast(`Couldn't add that PC: ${error}`, { kind: 'err' });
    btn.disabled = false;
    return;
  }
  const host = pcHost(link);
  const at = pcs.findIndex((pc) => pcHost(pc.url) === host);
  const entry = { name: ((at >= 0 && pcs[at].name) || name || host).slice(0, 60), url: link };
  if (at >= 0) pcs[at] = entry;
  else pcs.push(entry);
  pcsSave();
  pcStat.set(link, true);
  pcPick = null;
  toast(`${entry.name} added. Press Control to use its mixer.`);
  pcRender();
  $('#pc-url')?.focus();
}

function pcPair(form) {
  const v = $('#pc-code', form).value.trim();
  if (!pcPick || !v) return;
  const link = /^http:\/\//i.test(v) ? v : `http://${pcText(pcPick.ip)}:${PC_PORT}/?t=${encodeURIComponent(v)}`;
  pcAdd(link, pcText(pcPick.name), form.querySelector('[type="submit"]'));
}

function pcRename(form) {
  const v = $('#pc-ren', form).value.trim();
  const pc = pcs.find(({ url }) => url === pcRen);
  if (pc && v) {
    pc.name = v.slice(0, 60);
    pcsSave();
  }
  pcRen = null;
  pcRender();
}

function pcForget(k) {
  const [pc] = pcs.splice(k, 1);
  if (!pc) return;
  pcsSave();
  pcRender();
  toast(`Forgot ${pcName(pc)}`, {
    action: 'Undo',
    onAction: () => {
      pcs.push(pc);
      pcsSave();
      pcRender();
    },
  });
}

async function pcFind(button) {
  button.disabled = true;
  try {
    pcFound = await findPeerList();
  } catch {
    pcFound = [];
  }
  button.disabled = false;
  pcRedraw('#pc-found', pcFoundHTML());
}

const PC_ACTS = {
  control(k) {
    if (!pcs[k]) return;
    pcCtl = { ...pcs[k] };
    pcRender();
    $('[data-pcact="back"]')?.focus();
    pcRefresh();
  },
  back() {
    pcCtl = null;
    pcLast = 0;
    pcRender();
    $('[data-pcact="control"]')?.focus();
  },
  rename(k) {
    if (!pcs[k]) return;
    pcRen = pcs[k].url;
    pcRender();
    $('#pc-ren')?.select();
  },
  cancel() {
    pcRen = null;
    pcRender();
  },
  forget: pcForget,
  pick(k) {
    if (!pcFound?.[k]) return;
    pcPick = pcFound[k];
    pcRedraw('#pc-found', pcFoundHTML());
    $('#pc-code')?.focus();
  },
};

hkBody.addEventListener('click', (event) => {
  const act = event.target.closest('[data-pcact]');
  const mute = event.target.closest('[data-pcmute]');
  if (act) {
    if (act.dataset.pcact === 'find') pcFind(act);
    else PC_ACTS[act.dataset.pcact]?.(Number(act.dataset.k));
  } else if (mute) {
    const on = mute.getAttribute('aria-pressed') !== 'true';
    pcAct({ type: `${mute.dataset.pcmute}_mute`, i: Number(mute.dataset.i), on });
    pcRefresh();
  }
});

hkBody.addEventListener('submit', (event) => {
  const form = event.target;
  if (form.id === 'pc-add') pcAdd($('#pc-url', form).value, '', form.querySelector('[type="submit"]'));
  else if (form.id === 'pc-pair') pcPair(form);
  else if (form.id === 'pc-renform') pcRename(form);
});

hkBody.addEventListener('input', (event) => {
  const slider = event.target.closest('[data-pckind]');
  if (!slider) return;
  const db = Number(slider.value);
  slider.setAttribute('aria-valuetext', pcDb(db));
  const out = slider.nextElementSibling;
  if (out) setText(out, pcDb(db));
  pcAct({ type: `${slider.dataset.pckind}_gain`, i: Number(slider.dataset.i), db });
});

hkBody.addEventListener('change', (event) => {
  if (event.target.id === 'pc-audio') pcAct({ type: 'audio', on: event.target.checked });
});

hkBody.addEventListener('pointerdown', (event) => {
  if (event.target.closest('[data-pckind]')) pcDrag = true;
});
for (const end of ['pointerup', 'pointercancel']) document.addEventListener(end, () => { pcDrag = false; });

pcsLoop();
