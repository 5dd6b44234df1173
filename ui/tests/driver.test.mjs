// The cable driver card, guide and install on the simulated machine: on Windows the card for every
// driver state, the guide a failed app add opens and its retry, an install from Settings, a
// declined admin prompt, and the copied command; on Linux the card that says no driver is needed.

import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after } from 'node:test';

import { pageSuite } from './harness.mjs';
import { machine, recordToasts, toastShown, toasts, worldCables } from './easy-fixtures.mjs';

// A program folder with the driver package beside the program, and one without.
const bundledDir = mkdtempSync(join(tmpdir(), 'vindle-driver-'));
mkdirSync(join(bundledDir, 'driver'));
writeFileSync(join(bundledDir, 'driver', 'SimpleAudioSample.inf'), '[Version]\r\n');
const bareDir = mkdtempSync(join(tmpdir(), 'vindle-nodriver-'));
after(() => [bundledDir, bareDir].forEach((d) => rmSync(d, { recursive: true, force: true })));

const suite = pageSuite({ world: { ...machine(), system: 'windows' } });
const on = (world) => ({ beforeLoad: () => suite.host.setWorld({ exe_dir: null, ...world }) });
const missingDriver = (extra = {}) => ({
  ...machine(), driver: { installed: false, test_mode: true, secure_boot: null }, exe_dir: bundledDir, ...extra,
});

const openSoundPane = async (page) => {
  await page.click('header [data-open="hotkeys"]');
  await page.click('#set-tab-sound');
  await page.waitForSelector('#hk-body .drv-card [data-drv-state]');
};
const cardText = (page, root) => page.evaluate((r) => $(`${r} .drv-card`).innerText.replace(/\s+/g, ' ').trim(), root);

const TEST_MODE_WARNING = 'Test mode stops games with kernel anti-cheat (for example Valorant, Call of Duty: Warzone) from running. '
  + 'To undo: run bcdedit /set testsigning off as administrator, restart, and turn Secure Boot back on.';
const HINT = 'Apps, Desktop audio and Auravindle Mic each use a virtual cable from this driver. It is test-signed, so Windows only loads it in test mode.';
const STEPS = (off) => `Turn Secure Boot off in your PC's BIOS/UEFI setup${off}. If BitLocker is on, have its recovery key ready. `
  + 'Open a terminal as administrator and run bcdedit /set testsigning on Copy '
  + 'Restart the PC. "Test Mode" appears in a corner of the desktop. Come back here and press Install driver.';
const INSTALL = 'Install driver Windows asks for admin, then may ask whether to install driver software from Auravindle: choose Install.';
const MISSING = 'The driver files are missing from this install. Reinstall Auravindle.';

const CARDS = [
  { installed: true, test_mode: true, secure_boot: true, dir: bundledDir, state: 'Installed', rest: '' },
  { installed: true, test_mode: false, secure_boot: true, dir: bundledDir, state: "Installed, but Windows can't load it: test mode is off", rest: STEPS('') },
  { installed: false, test_mode: false, secure_boot: false, dir: bundledDir, state: "Can't load: Windows test mode is off", rest: STEPS(' (it is already off)') },
  { installed: false, test_mode: false, secure_boot: null, dir: bareDir, state: "Can't load: Windows test mode is off", rest: STEPS('') },
  { installed: false, test_mode: true, secure_boot: null, dir: bundledDir, state: 'Not installed', rest: INSTALL },
  { installed: false, test_mode: true, secure_boot: false, dir: bareDir, state: 'Not installed', rest: MISSING },
];

suite.test('the card says what the driver needs, for every state', on(machine()), async ({ page, host }) => {
  await openSoundPane(page);
  for (const c of CARDS) {
    host.setWorld({ driver: { installed: c.installed, test_mode: c.test_mode, secure_boot: c.secure_boot }, exe_dir: c.dir });
    await page.evaluate(() => loadDriver());
    const rest = c.rest ? `${c.rest} ` : '';
    assert.equal(await cardText(page, '#hk-body'), `Cable driver: ${c.state} ${HINT} ${rest}${TEST_MODE_WARNING}`, JSON.stringify(c));
    const buttons = await page.$$eval('#hk-body .drv-card button', (list) => list.map((b) => b.textContent));
    assert.deepEqual(buttons, c.rest === INSTALL ? ['Install driver'] : c.test_mode ? [] : ['Copy'], JSON.stringify(c));
  }
  // A status that cannot be read leaves the card checking.
  await page.route('**/ipc/driver_status', (route) => route.fulfill({ status: 400, contentType: 'application/json', body: '"no answer"' }));
  await page.evaluate(() => loadDriver());
  assert.equal(await cardText(page, '#hk-body'), 'Checking the Auravindle cable driver…');
});

suite.test('a failed app add opens the guide; Install runs the add again', on(missingDriver()), async ({ page, host, commands }) => {
  await recordToasts(page);
  await page.click('#e-add-in');
  await page.click('#e-dlg-body .tile:has-text("App")');
  await page.click('#e-dlg-body .tile:has-text("Spotify")');
  await page.waitForFunction(() => $('#drv').open && $('#drv [data-drv-install]'), null, { polling: 20 });
  assert.equal(await page.evaluate(() => $('#drv').getAttribute('aria-labelledby')), 'drv-title');
  assert.equal(await page.textContent('#drv-title'), 'Auravindle cable driver');
  // The guide explains instead of a plain error.
  assert.deepEqual(await toasts(page), []);
  const from = commands.length;
  await page.click('#drv [data-drv-install]');
  await toastShown(page, 'Spotify added. Its sound now comes in here.');
  const cableCalls = commands.slice(from).map((c) => c.name).filter((n) => ['install_driver', 'driver_status', 'create_cable'].includes(n));
  assert.deepEqual(cableCalls, ['install_driver', 'driver_status', 'create_cable']);
  assert.deepEqual((await toasts(page)).slice(0, 1), ['Cable driver installed. Trying again…']);
  assert.equal(await page.evaluate(() => $('#drv').open), false);
  assert.deepEqual(worldCables(host.world()).map((c) => c.name), ['Spotify']);
});

suite.test('an install from Settings with the guide closed runs nothing again', on(missingDriver()), async ({ page, calls }) => {
  await recordToasts(page);
  await openSoundPane(page);
  await page.click('#hk-body [data-drv-install]');
  await toastShown(page, 'Cable driver installed.');
  await page.waitForFunction(() => $('#hk-body [data-drv-state]').textContent === 'Installed', null, { polling: 20 });
  assert.deepEqual(await toasts(page), ['Cable driver installed.']);
  assert.deepEqual(calls('create_cable'), []);
});

suite.test('a declined admin prompt keeps the guide open with its retry', on(missingDriver({ admin_prompt: 'decline' })),
  async ({ page, host }) => {
    await recordToasts(page);
    await page.evaluate(() => driverGuide(() => toast('ran again')));
    await page.click('#drv [data-drv-install]');
    await toastShown(page, 'Driver not installed: Windows did not allow it (the admin prompt was declined)');
    // The card is drawn afresh: the button is back, enabled.
    await page.waitForFunction(() => $('#drv [data-drv-install]')?.textContent === 'Install driver', null, { polling: 20 });
    assert.equal(await page.evaluate(() => $('#drv').open), true);
    assert.equal(await page.isEnabled('#drv [data-drv-install]'), true);
    host.setWorld({ admin_prompt: 'accept' });
    await page.click('#drv [data-drv-install]');
    await toastShown(page, 'ran again');
    assert.deepEqual(await toasts(page), ['Driver not installed: Windows did not allow it (the admin prompt was declined)',
      'Cable driver installed. Trying again…', 'ran again']);
  });

suite.test('the guide without a retry asks to try again; Copy copies the command exactly', {
  ...on({ ...machine(), driver: { installed: false, test_mode: false, secure_boot: true }, exe_dir: bundledDir }),
}, async ({ page, context, host }) => {
  await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: host.url });
  await recordToasts(page);
  await page.evaluate(() => driverGuide());
  await page.click('#drv [data-drv-copy]');
  await toastShown(page, 'Command copied');
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), 'bcdedit /set testsigning on');
  // Test mode is turned on outside; the guide reopened shows the install, which ends it.
  host.setWorld({ driver: { installed: false, test_mode: true, secure_boot: true } });
  await page.evaluate(() => driverGuide());
  await page.click('#drv [data-drv-install]');
  await toastShown(page, 'Cable driver installed. Try again.');
  assert.equal(await page.evaluate(() => $('#drv').open), false);
});

// The sound server makes the cables: whatever the driver's status, nothing to install or turn on.
const LINUX_CARD = 'Cable driver: Not needed Apps, Desktop audio and Auravindle Mic each use a virtual cable. '
  + 'The sound server makes these cables itself, so there is nothing to install.';
suite.test('on Linux the card says the sound server makes the cables, in Settings, the wizard and the guide', {
  ownHost: true, world: missingDriver({ driver: { installed: false, test_mode: false, secure_boot: true } }),
}, async ({ page }) => {
  await openSoundPane(page);
  assert.equal(await cardText(page, '#hk-body'), LINUX_CARD);
  await page.evaluate(() => { $$('dialog[open]').forEach((d) => d.close()); openSetup(); });
  await page.waitForFunction(() => $('#setup').open && $('#su-h'), null, { polling: 20 });
  await page.evaluate(() => goStep(SU_PC));
  assert.equal(await cardText(page, '#setup-body'), LINUX_CARD);
  await page.evaluate(() => { $('#setup').close(); return driverGuide(); });
  assert.equal(await cardText(page, '#drv-body'), LINUX_CARD);
  assert.equal(await page.locator('.drv-card button').count(), 0);
});
