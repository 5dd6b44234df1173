'use strict';
// Self-update: automatic checks, the update section of Settings › General, the banner that
// offers a found version, and the download progress until the installer takes over. The check,
// download, signature check and hand-over are native; nothing here is stored but the switch.

const UPD_EVERY = 6 * 3600 * 1000;
const upd = { version: '', text: '', checking: false, snoozed: false, banner: null, installing: false };

const autoUpd = () => store.get('vw.autoupd', true) === true;

function updHTML() {
  const on = autoUpd();
  return '<div class="set-card"><label class="switch">'
    + `<input id="set-upd" type="checkbox" role="switch"${on ? ' checked' : ''}>Check for updates automatically</label>`
    + `<div class="row"><p><b>Auravindle ${esc(upd.version)}</b><br><span id="upd-text" class="muted">${esc(upd.text || 'Looks for a newer version on GitHub.')}</span></p>`
    + `<span class="spacer"></span><button id="upd-check" class="btn" type="button"${upd.checking ? ' disabled' : ''}>${icon('restart')}Check now</button></div></div>`;
}

function renderUpd() {
  if (setTab === 'general') renderHotkeys({ keepTyping: true });
}

async function checkUpdate(manual) {
  if (upd.checking) return;
  upd.checking = true;
  upd.text = 'Checking…';
  renderUpd();
  let info;
  try {
    info = await invoke('check_update', {});
  } catch (error) {
    info = { available: false, error: String(error) };
  }
  if (!info || typeof info !== 'object') info = { available: false, error: 'no answer' };
  upd.checking = false;
  if (typeof info.current === 'string' && info.current) upd.version = info.current;
  const failed = typeof info.error === 'string' && info.error !== '';
  if (info.available) upd.text = `Auravindle ${info.version} is available.`;
  else if (failed) upd.text = `Couldn't check for updates: ${info.error}`;
  else upd.text = 'You have the latest version.';
  renderUpd();
  if (manual) toast(upd.text, failed ? { kind: 'err' } : {});
  if (info.available && (manual || !upd.snoozed)) showUpdBanner(info.version);
}

function dropUpdBanner() {
  upd.banner?.remove();
  upd.banner = null;
}

// Unlike a toast the banner has no timeout: it stays until Later, a newer banner or a failed install.
function showUpdBanner(version) {
  if (upd.installing) return;
  dropUpdBanner();
  const banner = document.createElement('div');
  banner.className = 'toast';
  banner.setAttribute('role', 'status');
  banner.innerHTML = `<span>Auravindle ${esc(version)} is available.</span>`
    + '<button class="btn primary sm" type="button" data-upd="now">Update now</button>'
    + '<button class="btn sm" type="button" data-upd="later">Later</button>';
  banner.addEventListener('click', (event) => {
    const choice = event.target.closest('[data-upd]')?.dataset.upd;
    if (choice === 'now') {
      installUpdate();
    } else if (choice === 'later') {
      upd.snoozed = true;
      dropUpdBanner();
    }
  });
  upd.banner = banner;
  raiseToast(banner);
}

function progressText([downloaded, total]) {
  if (total > 0) return `Downloading update… ${Math.min(100, Math.round((downloaded * 100) / total))}%`;
  return `Downloading update… ${(downloaded / 1_000_000).toFixed(1)} MB`;
}

// The progress poll: a 250 ms beat, each asking unless the last question is still out, so a slow
// answer neither slows the rate nor piles up requests; it ends with the install.
function watchDownload(line) {
  let asking = false;
  let done = false;
  const beat = setInterval(async () => {
    if (asking) return;
    asking = true;
    let pair = [0, 0];
    try {
      pair = await invoke('update_progress', {});
    } catch {
      // That poll changes nothing.
    }
    asking = false;
    const ok = Array.isArray(pair) && pair.length === 2 && pair.every((n) => Number.isFinite(n) && n >= 0);
    if (!done && ok && pair[0] > 0) line.textContent = progressText(pair);
  }, 250);
  return () => {
    done = true;
    clearInterval(beat);
  };
}

// A failed install may come after the native side stopped the engine for it. The page keeps its
// own engine state through an update, so audio the page takes to be on is started again rather
// than the header being turned to Stopped.
async function resumeEngine() {
  let status;
  try {
    status = await invoke('status', {});
  } catch {
    return; // Nothing is known; the header stays as it was.
  }
  if (running && status?.running === false) await start();
}

async function installUpdate() {
  const banner = upd.banner;
  if (!banner || upd.installing) return;
  const line = banner.querySelector('span');
  upd.installing = true;
  for (const button of $$('button', banner)) button.remove();
  line.textContent = 'Downloading update…';
  const stopWatching = watchDownload(line);
  let failure = null;
  // The program the update starts again brings audio back on (start-up reads and spends it).
  if (running) store.set('vw.resume', true);
  try {
    await invoke('install_update', {});
    line.textContent = 'Installing… Auravindle will restart.';
  } catch (error) {
    failure = error;
  }
  stopWatching();
  upd.installing = false;
  if (failure === null) return;
  if (store.get('vw.resume', false)) store.set('vw.resume', null);
  dropUpdBanner();
  toast(`Update failed: ${failure}`, { kind: 'err' });
  await resumeEngine();
}

hkBody.addEventListener('change', (event) => {
  if (event.target.id === 'set-upd') store.set('vw.autoupd', event.target.checked);
});
hkBody.addEventListener('click', (event) => {
  if (event.target.closest('#upd-check')) checkUpdate(true);
});

invoke('app_version', {}).then((version) => {
  if (typeof version !== 'string') return;
  upd.version = version;
  renderUpd();
}, () => {});

// The switch is read each time the timer fires; the timer runs on while it is off.
function updTick() {
  if (autoUpd()) checkUpdate(false);
  setTimeout(updTick, UPD_EVERY);
}
setTimeout(updTick, 10_000);
