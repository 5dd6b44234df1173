// Self-update on the simulated machine, under the page's fake clock: when checks run, the banner
// with Update now and Later, the update section of Settings › General, and the install with its
// progress, its success and its failure. The real updater runs over the simulated feed and file
// system, so the installer the world records is the one the product would start.

import assert from 'node:assert/strict';

import { holdCalls, pageSuite } from './harness.mjs';
import { fence } from './mixer-fixtures.mjs';

const suite = pageSuite();

const HOUR = 3_600_000;
const banner = (page) => page.locator('#toasts .toast:has([data-upd])');
const bannerText = (page) => page.evaluate(() => upd.banner?.querySelector('span').textContent ?? null);
const toast = (page, text) => page.locator('#toasts .toast:not(:has([data-upd]))', { hasText: text }).waitFor();
const openGeneral = async (page) => {
  await page.click('header [data-open="hotkeys"]');
  await page.click('#set-tab-general');
};
// A command answered with these values in turn (the last one kept) or held until released.
const answer = (value) => (route) => route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(value) });
const reject = (text) => (route) => route.fulfill({ status: 400, contentType: 'application/json', body: JSON.stringify(text) });

// Runs the page clock on, then waits until every request the page made meanwhile has been seen
// and a check it started has its answer drawn.
async function run(page, ms, { jump = false } = {}) {
  await (jump ? page.clock.fastForward(ms) : page.clock.runFor(ms));
  await fence(page);
  await page.waitForFunction(() => !upd.checking, null, { polling: 20 });
}

suite.test('with a newer version offered, the banner shows 10 s after load and Update now installs it', { clock: true },
  async ({ page, host, calls }) => {
    host.setWorld({ update: { version: '0.2.0', size: 50_000 }, installer_runs: [], exit_code: null, fail: {} });
    await run(page, 9_999);
    assert.equal(calls('check_update').length, 0);
    assert.equal(await banner(page).count(), 0);
    await page.clock.runFor(1);
    await page.getByRole('status').filter({ hasText: 'Auravindle 0.2.0 is available.' }).waitFor();
    assert.equal(calls('check_update').length, 1);
    await page.getByRole('button', { name: 'Update now' }).click();
    await page.waitForFunction(() => upd.banner?.textContent === 'Installing… Auravindle will restart.', null, { polling: 20 });
    const { installer_runs: runs, exit_code: exitCode } = host.world();
    assert.equal(runs.length, 1);
    assert.match(runs[0].installer, /\/Auravindle-0\.2\.0-updater-\w{6}\/Auravindle-0\.2\.0-installer\.run$/);
    assert.equal(exitCode, 0);
    assert.deepEqual(await page.$$eval('#toasts button', (b) => b.length), 0);
    // The progress poll ended with the install.
    const polls = calls('update_progress').length;
    await run(page, 2_000);
    assert.equal(calls('update_progress').length, polls);
  });

suite.test('an update installed while audio plays brings audio back when the program starts again', { clock: true },
  async ({ page, host, calls }) => {
    host.setWorld({ update: { version: '0.2.0' }, installer_runs: [], exit_code: null, fail: {} });
    await page.evaluate(() => setMode('advanced'));
    await page.click('#go');
    await page.waitForFunction(() => running, null, { polling: 20 });
    await run(page, 10_000);
    await page.getByRole('button', { name: 'Update now' }).click();
    await page.waitForFunction(() => upd.banner?.textContent === 'Installing… Auravindle will restart.', null, { polling: 20 });
    assert.equal(host.world().installer_runs.length, 1);
    const starts = calls('start').length;
    // The program the installer starts again: the same page storage.
    await page.reload();
    await page.waitForFunction(() => $('#state-text').textContent === 'Running · 48 kHz', null, { polling: 20 });
    assert.equal(calls('start').length, starts + 1);
    assert.equal(await page.evaluate(() => localStorage.getItem('vw.resume')), 'null');
  });

suite.test('checks run 10 s after load and every 6 h after, none while switched off; Check now still checks', { clock: true },
  async ({ page, host, calls }) => {
    host.setWorld({ update: null, fail: {} });
    await run(page, 10_000);
    assert.equal(calls('check_update').length, 1);
    await run(page, 6 * HOUR - 1, { jump: true });
    assert.equal(calls('check_update').length, 1);
    await run(page, 1);
    assert.equal(calls('check_update').length, 2);

    await openGeneral(page);
    assert.equal(await page.textContent('#upd-text'), 'You have the latest version.');
    assert.equal(await page.textContent('#hk-body .set-card:has(#set-upd) b'), 'Auravindle 0.1.1');
    await page.getByRole('switch', { name: 'Check for updates automatically' }).uncheck();
    assert.equal(await page.evaluate(() => localStorage.getItem('vw.autoupd')), 'false');
    await run(page, 12 * HOUR, { jump: true });
    await run(page, 6 * HOUR, { jump: true });
    assert.equal(calls('check_update').length, 2);
    assert.equal(await banner(page).count(), 0);

    await page.getByRole('button', { name: 'Check now' }).click();
    await toast(page, 'You have the latest version.');
    assert.equal(calls('check_update').length, 3);
    // Switched on again, the running timer checks at its next turn.
    await page.getByRole('switch', { name: 'Check for updates automatically' }).check();
    await run(page, 6 * HOUR, { jump: true });
    assert.equal(calls('check_update').length, 4);
  });

suite.test('the switch starts on and reads its stored value', { clock: true, storage: { 'vw.autoupd': false } },
  async ({ page, calls }) => {
    await run(page, 10_000);
    assert.equal(calls('check_update').length, 0);
    await openGeneral(page);
    assert.equal(await page.isChecked('#set-upd'), false);
    await page.evaluate(() => localStorage.removeItem('vw.autoupd'));
    await page.click('#set-tab-audio');
    await page.click('#set-tab-general');
    assert.equal(await page.isChecked('#set-upd'), true);
  });

suite.test('Later keeps automatic checks quiet; Check now shows the banner and a toast anyway', { clock: true },
  async ({ page, host, calls }) => {
    host.setWorld({ update: { version: '0.2.0' }, fail: {} });
    await run(page, 10_000);
    await page.getByRole('button', { name: 'Later' }).click();
    assert.equal(await banner(page).count(), 0);
    assert.equal(await page.evaluate(() => upd.banner), null);
    await run(page, 6 * HOUR, { jump: true });
    assert.equal(calls('check_update').length, 2);
    assert.equal(await banner(page).count(), 0);
    await openGeneral(page);
    assert.equal(await page.textContent('#upd-text'), 'Auravindle 0.2.0 is available.');

    await page.getByRole('button', { name: 'Check now' }).click();
    await toast(page, 'Auravindle 0.2.0 is available.');
    await page.getByRole('button', { name: 'Update now' }).waitFor();
    // A later check replaces the banner rather than adding a second.
    await page.getByRole('button', { name: 'Check now' }).click();
    await page.waitForFunction(() => !upd.checking, null, { polling: 20 });
    assert.equal(await page.getByRole('button', { name: 'Update now' }).count(), 1);
  });

suite.test('Check now during a check sends no second one; the button waits disabled', {
  clock: true,
  beforeLoad: async (page) => { page.checks = await holdCalls(page, 'check_update'); },
}, async ({ page, host, calls }) => {
  host.setWorld({ update: null, fail: {} });
  await openGeneral(page);
  await page.clock.runFor(10_000);
  const check = await page.checks.next();
  await fence(page);
  assert.equal(calls('check_update').length, 1);
  await page.waitForFunction(() => document.getElementById('upd-text')?.textContent === 'Checking…', null, { polling: 20 });
  assert.equal(await page.isDisabled('#upd-check'), true);
  await page.evaluate(() => checkUpdate(true));
  await fence(page);
  assert.equal(calls('check_update').length, 1);
  await check.pass();
  await page.waitForFunction(() => document.getElementById('upd-text')?.textContent === 'You have the latest version.', null, { polling: 20 });
  assert.equal(await page.isDisabled('#upd-check'), false);
  // The automatic check makes no toast.
  assert.equal(await page.locator('#toasts .toast').count(), 0);
});

suite.test('a failed check reads as an error, escaped, and toasts only when asked for', {
  clock: true,
  beforeLoad: (page) => page.route('**/ipc/app_version', reject('no version here'), { times: 1 }),
}, async ({ page, host }) => {
  host.setWorld({ update: null, fail: { feed: 'the feed said <b>no</b>' } });
  await openGeneral(page);
  assert.equal(await page.textContent('#hk-body .set-card:has(#set-upd) b'), 'Auravindle ');
  await run(page, 10_000);
  assert.equal(await page.textContent('#upd-text'), "Couldn't check for updates: the feed said <b>no</b>");
  assert.equal(await page.locator('#toasts .toast').count(), 0);
  // The running version comes with every answer.
  assert.equal(await page.textContent('#hk-body .set-card:has(#set-upd) b'), 'Auravindle 0.1.1');
  await page.unroute('**/ipc/check_update');
  await page.route('**/ipc/check_update', reject('the updater is gone'));
  await page.getByRole('button', { name: 'Check now' }).click();
  await page.locator('#toasts .toast.err', { hasText: "Couldn't check for updates: the updater is gone" }).waitFor();
  assert.equal(await page.locator('#hk-body b:text("no")').count(), 0);
  host.setWorld({ fail: {} });
});

suite.test('the download shows percent of a known size and megabytes of an unknown one', {
  clock: true,
  beforeLoad: async (page) => {
    page.progress = [0, 0];
    await page.route('**/ipc/update_progress', (route) => answer(page.progress)(route));
    // No feed offers a version that is not one, so the page's escaping is shown with a made-up answer.
    await page.route('**/ipc/check_update', answer({
      current: '0.1.1', available: true, version: '0.3.0-beta <i>1</i>', notes: null, date: null, error: null,
    }));
    page.installs = await holdCalls(page, 'install_update');
  },
}, async ({ page, host, calls, answered }) => {
  host.setWorld({ update: { version: '0.3.0-beta.1' }, installer_runs: [], fail: {} });
  await run(page, 10_000);
  assert.equal(await bannerText(page), 'Auravindle 0.3.0-beta <i>1</i> is available.');
  assert.equal(await page.locator('#toasts i').count(), 0);
  assert.equal(calls('update_progress').length, 0);
  await page.getByRole('button', { name: 'Update now' }).click();
  assert.equal(await bannerText(page), 'Downloading update…');
  for (const [pair, text] of [
    [[0, 0], 'Downloading update…'],
    [[512, 1024], 'Downloading update… 50%'],
    [[2, 3], 'Downloading update… 67%'],
    [['x', 2], 'Downloading update… 67%'],
    [[1_250_000, 0], 'Downloading update… 1.3 MB'],
    [[3, 2], 'Downloading update… 100%'],
  ]) {
    page.progress = pair;
    const before = calls('update_progress').length;
    await run(page, 250);
    assert.equal(calls('update_progress').length, before + 1, `${pair}: one poll per 250 ms`);
    // A beat that comes while this poll is still out skips its turn.
    await answered('update_progress');
    await page.waitForFunction((t) => upd.banner.querySelector('span').textContent === t, text, { polling: 20 });
  }
  // A check during the install shows no second banner.
  await page.evaluate(() => checkUpdate(false));
  await page.waitForFunction(() => !upd.checking, null, { polling: 20 });
  assert.equal(await page.locator('#toasts .toast').count(), 1);
  await (await page.installs.next()).pass();
  await page.waitForFunction(() => upd.banner?.textContent === 'Installing… Auravindle will restart.', null, { polling: 20 });
  assert.match(host.world().installer_runs[0]?.installer ?? '', /\/Auravindle-0\.3\.0-beta\.1-installer\.run$/);
});

// The page's clock stands still, so the status loop asks nothing more: a status call sent after
// the failure is the install's own. The installer that fails to start does so after the engine
// was stopped for it.
suite.test('a failed install takes the banner away, says why, and starts the engine it stopped again', { clock: true },
  async ({ page, host, answered }) => {
    host.setWorld({ update: { version: '0.2.0' }, installer_runs: [], fail: { start_installer: 'the installer <b>did not start</b>' } });
    await page.evaluate(() => setMode('advanced'));
    await page.click('#go');
    await page.waitForFunction(() => document.getElementById('state-text').textContent.startsWith('Running'), null, { polling: 20 });
    await run(page, 10_000);
    // Every state the header shows from here on.
    await page.evaluate(() => {
      window.__states = [];
      new MutationObserver(() => window.__states.push($('#state-text').textContent))
        .observe($('#state-text'), { childList: true, characterData: true, subtree: true });
    });
    const statusAsked = await page.evaluate(() => window.__sent.status);
    await page.getByRole('button', { name: 'Update now' }).click();
    await page.locator('#toasts .toast.err', { hasText: 'Update failed: the installer <b>did not start</b>' }).waitFor();
    assert.equal(await page.evaluate(() => upd.banner), null);
    assert.equal(await page.locator('#toasts [role="status"]', { hasText: 'Auravindle 0.2.0' }).count(), 0);
    await page.waitForFunction((n) => window.__sent.status > n, statusAsked, { polling: 20 });
    await answered('status');
    await answered('start');
    await answered('status');
    assert.equal((await host.invoke('status')).running, true, 'the engine runs again');
    assert.deepEqual(await page.evaluate(() => [window.__sent.start, running, $('#go').getAttribute('aria-pressed'), window.__states.includes('Stopped')]),
      [2, true, 'true', false]);
    assert.match(await page.textContent('#state-text'), /^Running/);
    assert.deepEqual(host.world().installer_runs, []);
    // No restart comes: the next start of the program leaves audio to the user again.
    assert.equal(await page.evaluate(() => localStorage.getItem('vw.resume')), 'null');
    // A new check may offer it again.
    await run(page, 6 * HOUR, { jump: true });
    await page.getByRole('button', { name: 'Update now' }).waitFor();
    host.setWorld({ fail: {} });
  });

// Withdrawn before the click, or a package its signature does not cover: both fail before the
// engine is stopped.
for (const [what, offered, sentence] of [
  ['an install refused before any download', null, 'No update available'],
  ['a package that fails verification', { version: '0.2.0', tampered: true }, 'The signature verification failed'],
]) {
  suite.test(`${what} leaves a running engine as it is`, { clock: true },
    async ({ page, host, calls, answered }) => {
      host.setWorld({ update: { version: '0.2.0' }, installer_runs: [], fail: {} });
      await page.evaluate(() => setMode('advanced'));
      await page.click('#go');
      await page.waitForFunction(() => document.getElementById('state-text').textContent.startsWith('Running'), null, { polling: 20 });
      await run(page, 10_000);
      host.setWorld({ update: offered });
      const statusAsked = await page.evaluate(() => window.__sent.status);
      await page.getByRole('button', { name: 'Update now' }).click();
      await page.locator('#toasts .toast.err', { hasText: `Update failed: ${sentence}` }).waitFor();
      // The page asks whether the engine still runs; had it stopped, a start would follow the answer.
      await page.waitForFunction((n) => window.__sent.status > n, statusAsked, { polling: 20 });
      await answered('status');
      await fence(page);
      assert.match(await page.textContent('#state-text'), /^Running/);
      assert.equal(await page.evaluate(() => running), true);
      assert.equal(calls('start').length, 1, 'the engine was never stopped, so never started again');
      assert.deepEqual(host.world().installer_runs, []);
    });
}
