
// ---- Layout: views, dialogs, theme, selection ------------------------------------------
let focusBeforeDialog = null;

function openDialog(dialog) {
  focusBeforeDialog = document.activeElement;
  dialog.showModal();
}

function confirmDialog(title, text, yes) {
  const dialog = $('#confirm');
  $('#confirm-title').textContent = title;
  $('#confirm-text').textContent = text;
  $('#confirm-yes').textContent = yes;
  dialog.returnValue = '';
  const answer = new Promise((resolve) => {
    dialog.addEventListener('close', () => resolve(dialog.returnValue === 'yes'), { once: true });
  });
  openDialog(dialog);
  return answer;
}

function showView(view) {
  for (const tab of $$('.tabs [role="tab"]')) {
    const selected = tab.dataset.view === view;
    tab.setAttribute('aria-selected', String(selected));
    tab.tabIndex = selected ? 0 : -1;
    $(`#view-${tab.dataset.view}`).hidden = !selected;
  }
  store.set('vw.view', view);
  if (view === 'network') checkFirewall();
}

function applyTheme(theme) {
  const t = theme ?? (matchMedia('(prefers-color-scheme: light)').matches ? 'light' : 'dark');
  document.documentElement.dataset.theme = t;
  const other = t === 'dark' ? 'light' : 'dark';
  const button = $('#theme');
  button.setAttribute('aria-label', `Switch to ${other} theme`);
  button.innerHTML = icon(other === 'light' ? 'sun' : 'moon');
}

function toggleTheme() {
  // From the stored choice: the shown theme may still be on its way in.
  const next = (store.get('vw.theme', null) ?? document.documentElement.dataset.theme) === 'dark' ? 'light' : 'dark';
  store.set('vw.theme', next);
  fadeTheme(() => applyTheme(next));
}

function markSel() {
  const name = `${sel.kind}-${sel.i}`;
  for (const el of $$('[data-sel]')) el.classList.toggle('sel', el.dataset.sel === name);
}

function renderAll() {
  devicesDrawn = JSON.stringify(devices);
  renderMixer();
  renderMatrix();
  renderNetwork();
  renderPresets();
  renderEasy();
}

function rerender() {
  setTimeout(renderAll);
}

function syncPressed(selector, on) {
  for (const el of $$(selector)) {
    el.setAttribute('aria-pressed', String(on));
    drewInPlace(el);
  }
}

$('#go').addEventListener('click', toggleEngine);
$('#theme').addEventListener('click', toggleTheme);
$('#help').addEventListener('click', () => openDialog($('#keys')));
$('.tabs').addEventListener('click', (event) => {
  const tab = event.target.closest('[role="tab"]');
  if (tab) showView(tab.dataset.view);
});
$('.tabs').addEventListener('keydown', (event) => {
  if (event.key !== 'ArrowRight' && event.key !== 'ArrowLeft') return;
  const at = VIEWS.indexOf(store.get('vw.view', 'mixer'));
  const step = event.key === 'ArrowRight' ? 1 : -1;
  const next = at < 0 ? (step > 0 ? 0 : VIEWS.length - 1) : (at + step + VIEWS.length) % VIEWS.length;
  showView(VIEWS[next]);
  $(`#tab-${VIEWS[next]}`).focus();
});
for (const dialog of $$('dialog')) {
  dialog.addEventListener('close', () => {
    if (focusBeforeDialog && typeof focusBeforeDialog.focus === 'function') focusBeforeDialog.focus();
    focusBeforeDialog = null;
  });
  dialog.addEventListener('click', (event) => {
    if ((event.target === dialog && dialog.id !== 'setup') || event.target.closest('[data-close]')) dialog.close();
  });
}
const selectChannel = (event) => {
  const card = event.target.closest('[data-sel]');
  if (!card) return;
  const [kind, i] = card.dataset.sel.split('-');
  sel = { kind, i: Number(i) };
  markSel();
};
document.addEventListener('focusin', selectChannel);
document.addEventListener('pointerdown', selectChannel);
