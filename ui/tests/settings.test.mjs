// The Settings dialog on the simulated machine: its sections and their keys, the sign-in
// switch, the restore of the default devices, the configs list and the mixing rate.

import assert from 'node:assert/strict';

import { holdCalls, pageSuite } from './harness.mjs';

const suite = pageSuite({
  world: {
    playback_devices: ['Speakers', 'Headset'],
    recording_devices: ['Mic (USB)'],
    defaults: {
      playback: { console: 'Headset', multimedia: 'Headset', communications: 'Headset' },
      recording: { console: 'Mic (USB)', multimedia: 'Mic (USB)', communications: 'Mic (USB)' },
    },
    // The playback devices the program replaced, as it remembers them.
    settings_files: {
      'previous-defaults.json': '{\n  "playback": {\n    "communications": "Speakers",\n    "console": "Speakers",\n'
        + '    "multimedia": "Speakers"\n  }\n}',
    },
  },
});

// Parsed here: an own "__proto__" member would not survive the trip out of the page as an object.
const stored = async (page, key) => JSON.parse(await page.evaluate((k) => localStorage.getItem(k), key));
const toast = (page, text) => page.locator('#toasts .toast', { hasText: text }).waitFor();
const openSettings = (page) => page.click('header [data-open="hotkeys"]');
const focusedId = (page) => page.evaluate(() => document.activeElement?.id);
const entry = (at, extra = {}) => ({ at, preset: {}, ...extra });
// Answers a command with a rejection of this text, as the bridge does.
const reject = (text) => (route) => route.fulfill({ status: 400, contentType: 'application/json', body: JSON.stringify(text) });

suite.test('the section keys move selection and focus, wrapping at both ends', { storage: { 'vw.settab': 'network' } },
  async ({ page }) => {
    await openSettings(page);
    assert.equal(await page.getAttribute('#set-tab-general', 'aria-selected'), 'true');
    const nav = page.locator('#hk-body [role="tablist"]');
    assert.equal(await nav.getAttribute('aria-orientation'), 'vertical');
    assert.equal(await nav.getAttribute('aria-label'), 'Settings sections');
    await page.focus('#set-tab-general');
    for (const [key, tab] of [['ArrowUp', 'setup'], ['ArrowDown', 'general'], ['End', 'setup'], ['Home', 'general'],
      ['ArrowDown', 'audio'], ['ArrowDown', 'sound'], ['ArrowUp', 'audio']]) {
      await page.keyboard.press(key);
      assert.equal(await focusedId(page), `set-tab-${tab}`, key);
      assert.deepEqual(await page.$$eval('#hk-body [role="tab"]', (tabs) => tabs.filter((t) => t.tabIndex === 0).map((t) => t.id)),
        [`set-tab-${tab}`]);
      assert.equal(await page.getAttribute('#set-pane', 'aria-labelledby'), `set-tab-${tab}`);
      assert.equal(await stored(page, 'vw.settab'), tab);
    }
    await page.keyboard.press('Escape');
    await openSettings(page);
    assert.equal(await page.getAttribute('#set-tab-audio', 'aria-selected'), 'true');
  });

suite.test('every control in every section has a label', async ({ page }) => {
  await openSettings(page);
  for (const tab of ['general', 'audio', 'sound', 'configs', 'shortcuts', 'pcs', 'setup']) {
    await page.click(`#set-tab-${tab}`);
    const unlabelled = await page.$$eval('#hk-body input, #hk-body select',
      (fields) => fields.filter((f) => !f.labels?.length && !f.getAttribute('aria-label')).map((f) => f.id));
    assert.deepEqual(unlabelled, [], tab);
  }
});

suite.test('the sign-in switch shows once get_autostart answers', {
  beforeLoad: async (page) => { page.autostart = await holdCalls(page, 'get_autostart'); },
}, async ({ page }) => {
  await openSettings(page);
  const asked = await page.autostart.next();
  await page.locator('#set-tray').waitFor();
  assert.equal(await page.locator('#set-auto').count(), 0);
  await asked.pass();
  await page.locator('#set-auto').waitFor();
  assert.equal(await page.isChecked('#set-auto'), false);
  assert.equal(await page.isChecked('#set-tray'), true);
  assert.equal(await page.textContent('label:has(#set-auto)'), 'Start Auravindle when I sign in');
});

suite.test('a failing get_autostart never shows the sign-in switch', {
  // The refusal waits until the test holds the pane drawn before it.
  beforeLoad: async (page) => { page.autostart = await holdCalls(page, 'get_autostart'); },
}, async ({ page }) => {
  await openSettings(page);
  const asked = await page.autostart.next();
  const before = await page.$('#set-tray');
  await asked.fail('no autostart here');
  // The pane is drawn again once the refusal is answered.
  await page.waitForFunction((old) => document.querySelector('#set-tray') !== old, before);
  assert.equal(await page.locator('#set-tray').count(), 1);
  assert.equal(await page.locator('#set-auto').count(), 0);
});

// Some desktops have no tray (GNOME without an extension): the program cannot keep running
// there, so a close quits, and the pane says so instead of showing the switch on. The stored wish
// stays and counts again once a tray shows the icon.
suite.test('without a tray the switch is off and says that closing quits; with one it works again', {
  beforeLoad: async (page) => { page.tray = await holdCalls(page, 'tray_shown'); },
}, async ({ page, calls, answered }) => {
  const card = async () => page.$eval('#set-tray', (box) => [box.disabled, box.checked,
    box.closest('.set-card').querySelector('p').textContent]);
  await openSettings(page);
  await (await page.tray.next()).answer(false);
  await page.locator('#set-tray:disabled').waitFor();
  assert.deepEqual(await card(), [true, false, 'Your desktop has no tray to keep Auravindle in, so closing the window '
    + 'quits Auravindle and its audio stops. Once your desktop shows a tray (on GNOME, a tray icon extension adds one), '
    + 'this switch works.']);
  assert.equal(await page.textContent('.set-card:has(#set-auto) p'), 'Starts quietly in the tray once your desktop shows '
    + 'one, otherwise with its window open. While Auravindle is your PC\'s sound device, PC sound only plays while it runs.');
  assert.equal(await stored(page, 'vw.tray'), null);
  assert.deepEqual(calls('set_close_to_tray'), [{ on: true }]);

  await page.keyboard.press('Escape');
  await openSettings(page);
  await (await page.tray.next()).answer(true);
  await page.locator('#set-tray:enabled').waitFor();
  assert.deepEqual(await card(), [false, true,
    'Audio keeps playing. Click the Auravindle icon near the clock to open it again, or right-click it to quit.']);
  assert.equal(await page.textContent('.set-card:has(#set-auto) p'), 'Starts quietly in the tray. While Auravindle is '
    + 'your PC\'s sound device, PC sound only plays while it runs.');
  await page.click('#set-tray');
  assert.equal(await stored(page, 'vw.tray'), false);
  await answered('set_close_to_tray');
  assert.deepEqual(calls('set_close_to_tray').at(-1), { on: false });
});

suite.test('turning start at sign-in on reaches the machine; a refusal turns the switch back', async ({ page, host, calls }) => {
  await openSettings(page);
  await page.locator('#set-auto').waitFor();
  const answered = page.waitForResponse((r) => r.url().endsWith('/ipc/set_autostart'));
  await page.click('#set-auto');
  await answered;
  assert.ok(host.world().autostart?.program, 'the sign-in entry names the program');
  host.setWorld({ fail: { remove_autostart: 'the autostart folder is read-only' } });
  await page.click('#set-auto');
  await toast(page, "Couldn't change start at sign-in: could not change the sign-in setting");
  assert.equal(await page.isChecked('#set-auto'), true);
  assert.deepEqual(calls('set_autostart'), [{ on: true }, { on: false }]);
  host.setWorld({ fail: {}, autostart: null });
});

const RESTORES = [
  { playback: null, recording: null, toast: 'Your previous speakers and microphone are back as the system defaults.' },
  { playback: 'playback refused', recording: null, toast: "Couldn't restore everything: playback refused" },
  { playback: null, recording: 'recording refused', toast: "Couldn't restore everything: recording refused" },
  { playback: 'playback refused', recording: 'recording refused', toast: "Couldn't restore everything: playback refused" },
];
for (const c of RESTORES) {
  suite.test(`restore with playback ${c.playback ?? 'done'} and recording ${c.recording ?? 'done'}`, {
    // In the advanced mode the easy view's own defaults poll stays out of the count.
    storage: { 'vw.settab': 'sound', 'vw.mode': 'advanced' },
    // Both answers are made here, so the machine's remembered devices stay for the next case.
    beforeLoad: async (page) => {
      for (const flow of ['playback', 'recording']) {
        await page.route(`**/ipc/restore_default_${flow}`, c[flow] ? reject(c[flow])
          : (route) => route.fulfill({ contentType: 'application/json', body: 'null' }));
      }
    },
  }, async ({ page, calls, answered }) => {
    await openSettings(page);
    await page.locator('#set-pane b', { hasText: 'Headset' }).waitFor();
    assert.equal(await page.textContent('#set-pane .set-card p'), 'The system plays through Headset and records from Mic (USB).');
    assert.equal(await page.isEnabled('#set-restore'), true);
    const statusReads = calls('default_status').length;
    await page.click('#set-restore');
    await toast(page, c.toast);
    // The status is read again after the toast, and the pane drawn from it gets the focus; the
    // pressed button may still hold it until then.
    await answered('default_status');
    await page.waitForFunction(() => document.activeElement?.id === 'set-restore');
    assert.equal(calls('restore_default_playback').length, 1);
    assert.equal(calls('restore_default_recording').length, 1);
    assert.equal(calls('default_status').length, statusReads + 1);
  });
}

suite.test('restore is off when nothing was remembered, and on while the status is unknown', {
  storage: { 'vw.settab': 'sound' },
  beforeLoad: async (page) => { page.status = await holdCalls(page, 'default_status'); },
}, async ({ page }) => {
  await openSettings(page);
  // Start-up's own question and the pane's are both held, in whichever order they came.
  await page.waitForFunction(() => window.__sent.default_status >= 2, null, { polling: 20 });
  assert.equal(await page.textContent('#set-pane .set-card p'), "Checking the system's sound devices…");
  assert.equal(await page.isEnabled('#set-restore'), true);
  const unknown = { playback: null, recording: null, saved_playback: false, saved_recording: false };
  for (let held = await page.evaluate(() => window.__sent.default_status); held > 0; held -= 1) {
    await (await page.status.next()).answer(unknown);
  }
  await page.locator('#set-pane b', { hasText: 'unknown' }).first().waitFor();
  assert.equal(await page.isEnabled('#set-restore'), false);
});

suite.test('configs: the active one first, duplicate, export names, rename keeps it active', {
  storage: {
    'vw.settab': 'configs',
    'vw.presets': {
      Streaming: entry(1000, { source: 'file' }),
      'Streaming (2)': entry(3000),
      'Mic: a/b': entry(4000),
      '<>:': entry(5000, { preset: { inputs: ['Mic (USB)', null, null, null, null, null, null, null], vban_in: [{}, {}], vban_out: [{}] } }),
    },
    'vw.active': 'Streaming',
  },
}, async ({ page, calls }) => {
  await openSettings(page);
  const rows = () => page.$$eval('#hk-body .cfg', (items) => items.map((row) => row.querySelector('b')?.textContent));
  assert.deepEqual(await rows(), ['Streaming', '<>:', 'Mic: a/b', 'Streaming (2)']);
  assert.match(await page.textContent('#hk-body .cfg.on'), /Streaming\s*In use\s*Imported file/);
  assert.match(await page.textContent('#hk-body .cfg:nth-child(2) .muted'), /^1 device · 3 network streams · /);
  assert.match(await page.textContent('#hk-body .cfg:nth-child(3) .muted'), /^0 devices · 0 network streams · /);

  await page.click('[aria-label="Duplicate Streaming"]');
  await toast(page, 'Made a copy: "Streaming (3)"');
  const copy = (await stored(page, 'vw.presets'))['Streaming (3)'];
  assert.equal(copy.source, 'saved');
  assert.match(await page.textContent('#hk-body .cfg:nth-child(2)'), /Streaming \(3\)\s*Saved here/);

  for (const name of ['Mic: a/b', '<>:']) {
    const answered = page.waitForResponse((r) => r.url().endsWith('/ipc/save_file'));
    await page.click(`[aria-label="Export ${name} to a file"]`);
    await answered;
  }
  assert.deepEqual(calls('save_file').map((c) => c.name), ['Mic a b.json', 'config.json']);
  const one = JSON.parse(calls('save_file')[0].text);
  assert.deepEqual(Object.keys(one.presets), ['Mic: a/b']);

  await page.click('[aria-label="Rename Streaming"]');
  assert.equal(await page.evaluate(() => window.getSelection().toString() || document.activeElement.value.slice(
    document.activeElement.selectionStart, document.activeElement.selectionEnd)), 'Streaming');
  await page.fill('#cfg-ren', 'Streaming (2)');
  await page.press('#cfg-ren', 'Enter');
  await toast(page, 'There is already a config called "Streaming (2)".');
  assert.equal(await page.locator('#cfg-ren').count(), 1);
  await page.fill('#cfg-ren', '  Live  ');
  await page.press('#cfg-ren', 'Enter');
  await page.locator('#hk-body .cfg.on b', { hasText: 'Live' }).waitFor();
  assert.equal(await stored(page, 'vw.active'), 'Live');
  const presets = await stored(page, 'vw.presets');
  assert.equal(presets.Streaming, undefined);
  assert.deepEqual(presets.Live, entry(1000, { source: 'file' }));
  assert.equal(await page.locator('#preset-list b', { hasText: 'Live' }).count(), 1);
});

suite.test('deleting the active config and undoing it makes it active again', {
  storage: { 'vw.settab': 'configs', 'vw.presets': { Calls: entry(1000) }, 'vw.active': 'Calls' }, clock: true,
}, async ({ page }) => {
  await openSettings(page);
  await page.click('[aria-label="Delete Calls"]');
  await toast(page, 'Deleted "Calls"');
  assert.equal(await page.textContent('#set-pane .set-card p'), "The current setup isn't saved as a config yet.");
  assert.equal(await page.evaluate(() => activeConfig()), null);
  // The toast lives inside the open dialog, so its Undo can be pressed.
  await page.locator('#hotkeys #toasts .toast').getByRole('button', { name: 'Undo' }).click();
  await page.locator('#hk-body .cfg.on b', { hasText: 'Calls' }).waitFor();
  assert.equal(await page.evaluate(() => activeConfig()), 'Calls');
});

suite.test('a new config under an existing name says Updated and keeps its source', {
  storage: { 'vw.settab': 'configs', 'vw.presets': { Calls: entry(1000, { source: 'voicemeeter' }) } },
}, async ({ page }) => {
  await openSettings(page);
  await page.fill('#cfg-name', ' Calls ');
  await page.press('#cfg-name', 'Enter');
  await toast(page, 'Updated "Calls"');
  assert.equal((await stored(page, 'vw.presets')).Calls.source, 'voicemeeter');
  assert.match(await page.textContent('#hk-body .cfg.on'), /Calls\s*In use\s*From VoiceMeeter/);
  await page.click('[data-cfgact="use"], [data-cfgact="update"]');
  await toast(page, 'Saved the current setup into "Calls"');
});

suite.test('a name typed before the answers that opening asks for keeps its text and caret', {
  storage: { 'vw.settab': 'configs' },
  beforeLoad: async (page) => { page.autostart = await holdCalls(page, 'get_autostart'); },
}, async ({ page, answered }) => {
  await openSettings(page);
  const asked = await page.autostart.next();
  await page.click('#cfg-name');
  await page.keyboard.type('Late night');
  await page.keyboard.press('ArrowLeft');
  await asked.pass();
  await answered('get_autostart');
  await answered('default_status');
  assert.deepEqual(await page.evaluate(() => [document.activeElement.id, document.activeElement.value, document.activeElement.selectionStart]),
    ['cfg-name', 'Late night', 9]);
  await page.keyboard.press('Enter');
  await toast(page, 'Saved "Late night"');
});

suite.test('a rate of 44100 shows Same as my devices and stays 44100 until one is chosen', {
  storage: { 'vw.settab': 'audio', 'vw.session': { sample_rate: 44100 } },
}, async ({ page }) => {
  await openSettings(page);
  assert.equal(await page.$eval('#set-rate', (s) => s.options[s.selectedIndex].textContent), 'Same as my devices');
  assert.equal(await page.$eval('#set-rate', (s) => [...s.options].some((o) => o.defaultSelected)), false);
  await page.click('#set-tab-general');
  await page.click('#set-tab-audio');
  assert.equal(await page.evaluate(() => preset.sample_rate), 44100);
  await page.selectOption('#set-rate', '96000');
  await toast(page, 'Mixing rate: 96 kHz (high quality)');
  assert.equal(await page.evaluate(() => preset.sample_rate), 96000);
  assert.match(await page.textContent('#set-pane'), /Off\. Restarting finds new or reconnected devices/);
});

suite.test('the Setup section resets through the presets view and the dialog stays open', {
  storage: { 'vw.settab': 'setup' },
}, async ({ page }) => {
  await page.evaluate(() => { preset.inputs[0] = 'Mic (USB)'; });
  await openSettings(page);
  await page.click('#hk-body [data-reset]');
  await page.click('#confirm-yes');
  await toast(page, 'Changed your mind?');
  assert.equal(await page.evaluate(() => preset.inputs[0]), null);
  assert.equal(await page.evaluate(() => document.querySelector('#hotkeys').open), true);
});

suite.test('Import a file… in Settings opens the file chooser', { storage: { 'vw.settab': 'configs' } }, async ({ page }) => {
  await openSettings(page);
  const chooser = page.waitForEvent('filechooser');
  await page.click('#hk-body [data-cfg="import"]');
  const picked = await chooser;
  await picked.setFiles({ name: 'Desk.json', mimeType: 'application/json', buffer: Buffer.from('{}') });
  await toast(page, 'Imported Desk.json');
  assert.equal(await stored(page, 'vw.active'), 'Desk');
  await page.locator('#hk-body .cfg.on b', { hasText: 'Desk' }).waitFor();
});
