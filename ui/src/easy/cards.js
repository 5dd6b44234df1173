
// ---- Mode: the easy view or the advanced mixer ----------------------------------------------
// Anything stored but "advanced" (also a damaged value) starts in the easy view.
let mode = store.get('vw.mode', 'easy') === 'advanced' ? 'advanced' : 'easy';
document.body.dataset.mode = mode;

function syncModeButton() {
  $('#mode').innerHTML = mode === 'easy' ? `${icon('mixer')}Advanced mixer` : `${icon('easy')}Easy mode`;
}

// Callers outside the page (an imported config) may name anything; it reads as the stored mode does.
function setMode(m) {
  mode = m === 'advanced' ? 'advanced' : 'easy';
  store.set('vw.mode', mode);
  document.body.dataset.mode = mode;
  syncModeButton();
  renderAll();
  if (mode === 'easy') easyPoll();
}

$('#mode').addEventListener('click', () => morph(() => setMode(mode === 'easy' ? 'advanced' : 'easy')));

// ---- Cards ---------------------------------------------------------------------------------
const cardName = (kind, i) => (kind === 'strip' ? stripName(i) : busName(i));
const cardKind = (kind, i) => (kind === 'strip' ? IN_KIND[stripKind(i)] : OUT_KIND[busKind(i)]);

function sendPills(kind, i, name) {
  return sendsOf(kind, i).map(([s, k]) => {
    const on = s.enabled !== false;
    return `<button class="net-pill" type="button" role="switch" data-netsw="${k}" aria-checked="${on}"`
      + ` aria-label="Send ${esc(name)} over the network" title="Network: ${esc(s.to)}">${icon('network')}${on ? 'On' : 'Off'}</button>`;
  }).join('');
}

function cardHTML(kind, i) {
  const key = `${kind}-${i}`;
  const name = cardName(kind, i);
  const ch = chOf(kind, i);
  const slot = kind === 'strip' ? i : 8 + i;
  const solo = kind === 'strip' ? ` data-solo="${ch.solo}"` : '';
  return `<article class="ec${tagColor(kind, i) ? ' tagged' : ''}" data-ch="${key}"${solo}${offDev(kind, i) ? ' data-off' : ''}`
    + ` aria-labelledby="ec-${key}-name"${tagStyle(kind, i)}>`
    + `<div class="ec-head"><span class="ec-icon">${icon(cardKind(kind, i).icon)}</span>`
    // The name is clipped on its own, so the silent-card pill beside it keeps its room.
    + `<div class="ec-text"><h3 id="ec-${key}-name" title="${esc(name)}"><span class="ec-name">${esc(name)}</span></h3>`
    + `<div class="ec-sub">${esc(kind === 'strip' ? stripSub(i) : busSub(i))}</div></div>`
    + `<div class="ec-tools">${sendPills(kind, i, name)}`
    + `<button class="icon-btn sm ghost" type="button" data-menu="${key}" aria-haspopup="menu" aria-expanded="false"`
    + ` aria-label="More for ${esc(name)}" title="More">${icon('more')}</button></div></div>`
    + defWarn(kind, i)
    + lostWarn(kind, i)
    + `<div class="ec-vol"><label class="visually-hidden" for="ec-${key}-vol">${esc(name)} volume</label>`
    + `<input id="ec-${key}-vol" type="range" min="${FMIN}" max="${FMAX}" step="5" value="${toFader(ch.gain)}" data-gain="${key}"`
    + ` aria-valuetext="${dbText(ch.gain)} dB" title="Volume (double-click for 0 dB)">`
    + `<output class="db${boost(ch.gain)}" data-db="${key}">${dbText(ch.gain)} dB</output>`
    + `<button class="tog mute" type="button" data-mute="${key}" aria-pressed="${ch.mute}" aria-label="Mute ${esc(name)}">Mute</button></div>`
    + `<div class="hmeter" aria-hidden="true"><div class="cover" data-lvl="${slot}"></div><div class="hold" data-hold="${slot}"></div></div>`
    + `</article>`;
}

function emptyHTML(title, text) {
  return `<div class="empty"><b>${title}</b><p>${text}</p></div>`;
}

// The meters of the drawn cards, found once per render: a poll then only sets transforms.
let easyCovers = [];
let easyHolds = [];

function drawCovers() {
  for (const [el, slot] of easyCovers) drawCover(el, shown[slot], true);
  for (const [el, slot] of easyHolds) drawHold(el, held[slot], true);
}

function renderEasy() {
  if (!preset) return;
  const strips = usedStrips();
  const buses = usedBuses();
  drawList($('#e-ins'), strips.length ? strips.map((i) => [`strip-${i}`, cardHTML('strip', i)])
    : [['empty', emptyHTML('No inputs yet', 'Add your microphone, an app or PC sound.')]]);
  drawList($('#e-outs'), buses.length ? buses.map((b) => [`bus-${b}`, cardHTML('bus', b)])
    : [['empty', emptyHTML('No outputs yet', 'Add speakers, headphones or the network.')]]);
  setText($('#e-ins-n'), strips.length ? `${strips.length} of 8` : '');
  setText($('#e-outs-n'), buses.length ? `${buses.length} of 8` : '');
  $('#e-add-in').disabled = strips.length === 8;
  $('#e-add-out').disabled = buses.length === 8;
  easyCovers = $$('#view-easy [data-lvl]').map((el) => [el, Number(el.dataset.lvl)]);
  easyHolds = $$('#view-easy [data-hold]').map((el) => [el, Number(el.dataset.hold)]);
  drawCovers();
  syncPower();
}

function drawEasyMeters() {
  if (mode === 'easy') drawCovers();
}

// ---- Power switch ----------------------------------------------------------------------------
function powerSub() {
  const state = $('#state').dataset.state;
  if (state === 'starting') return 'Starting…';
  if (running) return $('#state-text').textContent.replace(/^Running · /, 'Playing at ');
  if (state === 'error') return "Couldn't start. Check your devices.";
  return 'Turn on to start';
}

function syncPower() {
  const power = $('#e-power');
  if (!power) return;
  if (power.getAttribute('aria-pressed') !== String(running)) power.setAttribute('aria-pressed', String(running));
  setText($('#e-power-text'), running ? 'Audio is on' : 'Audio is off');
  setText($('#e-power-sub'), powerSub());
}

// ---- Card menu --------------------------------------------------------------------------------
const eMenu = $('#e-menu');
let menuFor = null;
let menuClosed = null;

const MENU_ACTS = { tone: toneDlg, plays: playsDlg, send: sendDlg, rename: renameDlg, remove: removeCard };

function menuItem(act, ic, text, cls = '') {
  return `<button type="button" role="menuitem" data-act="${act}"${cls ? ` class="${cls}"` : ''}>${icon(ic)}${text}</button>`;
}

function openMenu(btn) {
  const [kind, i] = channelOf(btn.dataset.menu);
  menuFor = { kind, i, btn };
  eMenu.innerHTML = menuItem('tone', 'sliders', 'Tone…')
    + (kind === 'strip' ? menuItem('plays', 'speaker', 'Plays on…') : '')
    + menuItem('send', 'network', 'Send over network…')
    + menuItem('rename', 'edit', 'Name and colour…')
    + (isSystem(kind, i) ? '' : `<hr role="separator">${menuItem('remove', 'trash', 'Remove', 'danger')}`);
  eMenu.setAttribute('aria-label', btn.getAttribute('aria-label'));
  eMenu.showPopover();
  btn.setAttribute('aria-expanded', 'true');
  const r = btn.getBoundingClientRect();
  const m = eMenu.getBoundingClientRect();
  const width = document.documentElement.clientWidth;
  const height = document.documentElement.clientHeight;
  const below = r.bottom + 4;
  eMenu.style.left = `${Math.max(8, Math.min(r.right - m.width, width - m.width - 8))}px`;
  eMenu.style.top = `${below + m.height > height - 8 ? Math.max(8, r.top - m.height - 4) : below}px`;
  eMenu.querySelector('[role="menuitem"]').focus();
}

const menuOpen = () => eMenu.matches(':popover-open');

// Before the menu hides, while it still belongs to its button (another card's button may be
// opening the next one); focus left on the page (Escape) goes back to the button.
eMenu.addEventListener('beforetoggle', (event) => {
  if (event.newState !== 'closed' || !menuFor) return;
  const { btn } = menuFor;
  btn.setAttribute('aria-expanded', 'false');
  setTimeout(() => {
    if (document.activeElement === document.body || !document.activeElement) btn.focus();
  });
});

eMenu.addEventListener('keydown', (event) => {
  const items = $$('[role="menuitem"]', eMenu);
  const at = items.indexOf(document.activeElement);
  const to = { ArrowDown: at + 1, ArrowUp: at - 1, Home: 0, End: items.length - 1 }[event.key];
  if (event.key === 'Tab') {
    eMenu.hidePopover();
  } else if (to !== undefined) {
    event.preventDefault();
    items[(to + items.length) % items.length].focus();
  }
});

eMenu.addEventListener('click', (event) => {
  const item = event.target.closest('[role="menuitem"]');
  if (!item || !menuFor) return;
  const { kind, i, btn } = menuFor;
  eMenu.hidePopover();
  btn.focus();
  MENU_ACTS[item.dataset.act](kind, i);
});

// A press on the open menu's own button closes the menu (light dismissal); the click that
// follows must not open it again.
document.addEventListener('pointerdown', (event) => {
  const btn = event.target.closest?.('[data-menu]');
  menuClosed = btn && menuOpen() && menuFor?.btn === btn ? btn : null;
}, true);

// ---- The view's buttons -------------------------------------------------------------------------
$('#view-easy').addEventListener('click', (event) => {
  const btn = event.target.closest('button');
  if (!btn || eMenu.contains(btn)) return;
  const data = btn.dataset;
  if (data.menu) {
    if (menuClosed === btn) menuClosed = null;
    else openMenu(btn);
  } else if (data.netsw !== undefined) {
    toggleSend(Number(data.netsw));
  } else if (data.fixdef) {
    fixDefault(data.fixdef);
  } else if (data.remake) {
    remakeCable(...channelOf(data.remake));
  } else if (btn.id === 'e-add-in') {
    addInputDlg();
  } else if (btn.id === 'e-add-out') {
    addOutputDlg();
  } else if (btn.id === 'e-power') {
    toggleEngine();
  }
});
