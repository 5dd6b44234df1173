'use strict';
// Cable driver: the status card (Settings › PC sound, the setup wizard, the guide dialog), the
// guide that opens when making a cable failed for lack of the driver, and the install that runs
// the interrupted action again. All of it is Windows' own; elsewhere the card only says that the
// sound server makes the cables.

const TESTSIGN_ON = 'bcdedit /set testsigning on';

// The last status read, null while it is unknown (before the first answer, while the guide
// re-reads it, or when it cannot be read).
let drv = null;
// What the guide runs again once the driver is in.
let drvRetry = null;

const isDriverErr = (e) => String(e ?? '').toLowerCase().includes('cable driver');

function drvStateOnWindows(d) {
  if (d.installed) return d.test_mode ? 'Installed' : "Installed, but Windows can't load it: test mode is off";
  return d.test_mode ? 'Not installed' : "Can't load: Windows test mode is off";
}

function drvStepsHTML(d) {
  const off = d.secure_boot === false ? ' (it is already off)' : '';
  return '<ol class="su-list" data-drv-steps>'
    + `<li>Turn Secure Boot off in your PC's BIOS/UEFI setup${off}. If BitLocker is on, have its recovery key ready.</li>`
    + `<li>Open a terminal as administrator and run <code>${TESTSIGN_ON}</code> `
    + `<button class="btn sm ghost" type="button" data-drv-copy>${icon('copy')}Copy</button></li>`
    + '<li>Restart the PC. "Test Mode" appears in a corner of the desktop.</li>'
    + '<li>Come back here and press Install driver.</li></ol>';
}

// Elsewhere the sound server makes the cables itself: no driver to install, no test mode.
const SERVER_CABLES_HTML = '<p><b>Cable driver:</b> <span data-drv-state>Not needed</span></p>'
  + '<p class="muted">Apps, Desktop audio and Auravindle Mic each use a virtual cable. '
  + 'The sound server makes these cables itself, so there is nothing to install.</p>';

function driverHTML() {
  return ON_WINDOWS ? driverHTMLOnWindows() : SERVER_CABLES_HTML;
}

function driverHTMLOnWindows() {
  const d = drv;
  if (!d) return '<p class="muted">Checking the Auravindle cable driver…</p>';
  let out = `<p><b>Cable driver:</b> <span data-drv-state>${drvStateOnWindows(d)}</span></p>`
    + '<p class="muted">Apps, Desktop audio and Auravindle Mic each use a virtual cable from this driver. '
    + 'It is test-signed, so Windows only loads it in test mode.</p>';
  if (!d.test_mode) {
    out += drvStepsHTML(d);
  } else if (!d.installed && d.bundled) {
    out += '<div class="row"><button class="btn primary" type="button" data-drv-install>Install driver</button></div>'
      + '<p class="muted">Windows asks for admin, then may ask whether to install driver software from Auravindle: choose Install.</p>';
  } else if (!d.installed) {
    out += '<p class="note err">The driver files are missing from this install. Reinstall Auravindle.</p>';
  }
  return `${out}<p class="note err">Test mode stops games with kernel anti-cheat (for example Valorant, Call of Duty: Warzone) from running. `
    + 'To undo: run <code>bcdedit /set testsigning off</code> as administrator, restart, and turn Secure Boot back on.</p>';
}

async function loadDriver() {
  try {
    const status = await invoke('driver_status', {});
    drv = status && typeof status === 'object' ? status : null;
  } catch {
    drv = null;
  }
  for (const card of $$('.drv-card')) card.innerHTML = driverHTML();
  return drv;
}

// Opens the guide (an open one stays open and only takes the new retry) with a fresh status.
async function driverGuide(retry = null) {
  drvRetry = retry;
  drv = null;
  $('#drv-body').innerHTML = `<div class="set-card drv-card">${driverHTML()}</div>`;
  const guide = $('#drv');
  if (!guide.open) openDialog(guide);
  await loadDriver();
}

async function installDriver(button) {
  button.disabled = true;
  button.textContent = 'Installing…';
  let failed = false;
  try {
    await invoke('install_driver', {});
  } catch (error) {
    failed = true;
    toast(`Driver not installed: ${error}`, { kind: 'err' });
  }
  await loadDriver();
  if (failed) return;
  // A retry belongs to the guide: an install from another card runs nothing again.
  const guide = $('#drv');
  const fromGuide = guide.open;
  const retry = fromGuide ? drvRetry : null;
  drvRetry = null;
  if (fromGuide) guide.close();
  if (retry) {
    toast('Cable driver installed. Trying again…');
    retry();
  } else {
    toast(fromGuide ? 'Cable driver installed. Try again.' : 'Cable driver installed.');
  }
}

document.addEventListener('click', (event) => {
  const button = event.target.closest('[data-drv-install], [data-drv-copy]');
  if (!button) return;
  if (button.hasAttribute('data-drv-copy')) copy(TESTSIGN_ON, 'Command');
  else if (!button.disabled) installDriver(button);
});
