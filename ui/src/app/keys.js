
// ---- In-app keys -------------------------------------------------------------------------
// Keys the page answers while the window has the focus. Ctrl+Enter and Ctrl+S work everywhere,
// fields and dialogs included; the single keys only where they cannot be typing and with no
// dialog open. Single keys keep their default action, and a held key repeats its action.
function typingIn(el) {
  if (el instanceof HTMLInputElement) return el.type !== 'range' && el.type !== 'checkbox';
  return el instanceof HTMLSelectElement || el instanceof HTMLTextAreaElement;
}

function onPageKey(event) {
  const k = String(event.key ?? '').toLowerCase();
  if (event.ctrlKey && k === 'enter') {
    event.preventDefault();
    toggleEngine();
    return;
  }
  const easy = document.body.dataset.mode === 'easy';
  if (event.ctrlKey && k === 's' && !easy) {
    event.preventDefault();
    showView('presets');
    $('#save-name').focus();
    return;
  }
  if (typingIn(event.target) || event.ctrlKey || event.altKey || event.metaKey || $('dialog[open]')) return;
  if (k === '?') openDialog($('#keys'));
  else if (k === 't') toggleTheme();
  else if (easy) return;
  else if (/^[1-4]$/.test(k)) showView(VIEWS[Number(k) - 1]);
  else if (k === 'm') toggleMute(sel.kind, sel.i);
  else if (k === 's' && sel.kind === 'strip') toggleSolo(sel.i);
  else if (k === 'e') openFx(sel.kind, sel.i);
}

document.addEventListener('keydown', onPageKey);
