
// ---- Toasts ------------------------------------------------------------------------------
function homeToasts() {
  const box = $('#toasts');
  const open = $$('dialog[open]');
  const host = open.length ? open[open.length - 1] : document.body;
  if (box.parentElement !== host) {
    const showing = box.matches(':popover-open');
    host.append(box);
    if (showing) box.showPopover();
  }
  return box;
}

// Puts a toast-like element into the toast container, above any open dialog.
function raiseToast(el) {
  const box = homeToasts();
  box.append(el);
  // Re-show the popover so it is the newest top-layer element.
  if (box.matches(':popover-open')) box.hidePopover();
  box.showPopover();
}

function toast(message, { kind = '', action, onAction, ms = 5000 } = {}) {
  const el = document.createElement('div');
  el.className = kind === 'err' ? 'toast err' : 'toast';
  el.setAttribute('role', kind === 'err' ? 'alert' : 'status');
  el.innerHTML = `<span>${esc(message)}</span>` + (action ? ` <button class="btn sm" type="button">${esc(action)}</button>` : '');
  const dismiss = () => leave(el);
  if (action) {
    el.querySelector('button').addEventListener('click', () => {
      onAction?.();
      dismiss();
    });
  }
  raiseToast(el);
  setTimeout(dismiss, kind === 'err' ? Math.max(ms, 8000) : ms);
}

document.addEventListener('close', () => setTimeout(homeToasts), true);

