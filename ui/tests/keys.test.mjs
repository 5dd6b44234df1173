// The keys the page answers while the window has the focus, over mode, focus, open dialogs,
// modifiers and key; and the dialog that lists them.

import assert from 'node:assert/strict';

import { pageSuite } from './harness.mjs';

const suite = pageSuite({ world: { recording_devices: ['Mic (USB)'], playback_devices: ['Speakers'] } });

const EASY = { 'vw.mode': 'easy', 'vw.view': 'mixer' };
const ADVANCED = { 'vw.mode': 'advanced', 'vw.view': 'mixer' };

// What a key can change, read in the page.
const state = (page) => page.evaluate(() => ({
  view: store.get('vw.view', 'mixer'),
  focus: document.activeElement?.id || document.activeElement?.dataset.gain || document.activeElement?.tagName,
  dialogs: [...document.querySelectorAll('dialog[open]')].map((d) => d.id),
  theme: document.documentElement.dataset.theme,
  mutes: [...preset.graph.strips, ...preset.graph.buses].flatMap((c, n) => (c.mute ? [n < 8 ? `In ${n + 1}` : BUS[n - 8]] : [])),
  solos: preset.graph.strips.flatMap((s, n) => (s.solo ? [`In ${n + 1}`] : [])),
  fx: document.getElementById('fx').open ? document.getElementById('fx-title').textContent : null,
  prevented: window.__prevented ?? null,
}));

const settings = async (page) => {
  await page.click('header [data-open="hotkeys"]');
  await page.click('#set-tab-configs');
  await page.focus('#cfg-name');
};
const focus = (selector) => (page) => page.focus(selector);
const presetsField = async (page) => {
  await page.evaluate(() => showView('presets'));
  await page.focus('#save-name');
};
const keysDialog = (page) => page.evaluate(() => openDialog($('#keys')));
const press = (...keys) => async (page) => { for (const key of keys) await page.keyboard.press(key); };
// A held key: the second keydown comes as a repeat.
const hold = (key) => async (page) => {
  await page.keyboard.down(key);
  await page.keyboard.down(key);
  await page.keyboard.up(key);
};

// [what, storage, prepare, key, expected change (members of state), starts]
const CASES = [
  ['Ctrl+Enter in the easy view starts audio', EASY, null, press('Control+Enter'), { prevented: true }, 1],
  ['Ctrl+Enter in a text field with Settings open starts audio', EASY, settings, press('Control+Enter'),
    { prevented: true, dialogs: ['hotkeys'], focus: 'cfg-name' }, 1],
  ['Ctrl+Enter in the preset name field starts audio', ADVANCED, presetsField, press('Control+Enter'),
    { prevented: true, view: 'presets', focus: 'save-name' }, 1],
  ['Ctrl+Enter again stops audio', ADVANCED, null, async (page) => {
    await page.keyboard.press('Control+Enter');
    await page.waitForFunction(() => running);
    await page.keyboard.press('Control+Enter');
    await page.waitForFunction(() => document.getElementById('state-text').textContent === 'Stopped');
  }, { prevented: true }, 1, 1],
  ['Ctrl+S in the advanced mode goes to saving a preset', ADVANCED, null, press('Control+s'),
    { prevented: true, view: 'presets', focus: 'save-name' }],
  ['Ctrl+S with Settings open changes the view behind it, the focus stays', ADVANCED, settings, press('Control+s'),
    { prevented: true, view: 'presets', dialogs: ['hotkeys'], focus: 'cfg-name' }],
  ['Ctrl+S in the easy mode is left alone', EASY, null, press('Control+s'), { prevented: false }],
  ['Shift+M on In 3\'s fader mutes In 3', ADVANCED, focus('#view-mixer [data-gain="strip-2"]'), press('Shift+M'),
    { mutes: ['In 3'], prevented: false }],
  ['a held M toggles again with the repeat', ADVANCED, focus('#view-mixer [data-gain="strip-2"]'), hold('m'), {}],
  ['M with a bus fader focused mutes the bus', ADVANCED, focus('#view-mixer [data-gain="bus-1"]'), press('m'), { mutes: ['A2'] }],
  ['S with a bus selected does nothing', ADVANCED, focus('#view-mixer [data-gain="bus-1"]'), press('s'), {}],
  ['S solos the selected input', ADVANCED, null, press('s'), { solos: ['In 1'] }],
  ['E opens the selected channel\'s effects', ADVANCED, focus('#view-mixer [data-gain="bus-0"]'), press('e'),
    { fx: 'A1', dialogs: ['fx'], focus: 'BUTTON' }],
  ['3 shows the network view', ADVANCED, null, press('3'), { view: 'network' }],
  ['typing m in a text field mutes nothing', ADVANCED, presetsField, press('m'), { view: 'presets', focus: 'save-name' }],
  // (No option of this select begins with m, so the key changes nothing there either.)
  ['m in a select mutes nothing', ADVANCED, focus('#view-mixer .ch.bus select'), press('m'), {}],
  ['Alt+M, Ctrl+M and Meta+M do nothing', ADVANCED, null, press('Alt+m', 'Control+m', 'Meta+m'), {}],
  ['with a dialog open, the single keys do nothing', ADVANCED, keysDialog, press('m', 's', 'e', '2', 't', '?'), { dialogs: ['keys'] }],
  ['in the easy mode ? opens the key list', EASY, null, press('?'), { dialogs: ['keys'], focus: 'BUTTON' }],
  ['in the easy mode T switches the theme', EASY, null, async (page) => {
    await page.keyboard.press('t');
    // The new theme comes in with the fade, a frame later.
    await page.waitForFunction(() => document.documentElement.dataset.theme === 'light');
  }, { theme: 'light' }],
  ['in the easy mode the view and channel keys do nothing', EASY, null, press('2', 'm', 's', 'e'), {}],
];

for (const [what, storage, prepare, key, change, starts = 0, stops = 0] of CASES) {
  suite.test(what, { storage: { ...storage, 'vw.theme': 'dark' } }, async ({ page, calls }) => {
    await page.evaluate(() => addEventListener('keydown', (e) => { window.__prevented = e.defaultPrevented; }));
    if (prepare) await prepare(page);
    const before = await state(page);
    await key(page);
    if (starts) await page.waitForFunction(() => document.getElementById('state-text').textContent !== 'Starting…', null, { polling: 20 });
    const after = await state(page);
    const expected = { ...before, prevented: after.prevented === null ? null : false, ...change };
    assert.deepEqual(after, expected);
    assert.equal(calls('start').length, starts);
    assert.equal(calls('stop').length, stops);
  });
}

suite.test('the key list is a dialog named by its title, opened from the header and closed with Esc', { storage: EASY },
  async ({ page }) => {
    assert.equal(await page.getAttribute('#go', 'aria-keyshortcuts'), 'Control+Enter');
    assert.equal(await page.getAttribute('#go', 'title'), 'Start or stop audio (Ctrl+Enter)');
    await page.getByRole('button', { name: 'Keyboard shortcuts' }).click();
    const dialog = page.getByRole('dialog', { name: 'Keyboard shortcuts' });
    await dialog.waitFor();
    const rows = await dialog.locator('dl.keys').evaluate((dl) => [...dl.children].map((el) => el.textContent.trim()));
    assert.deepEqual(rows, [
      'Ctrl Enter', 'Start or stop audio', '1–4', 'Mixer, Routing, Network, Presets',
      'M', 'Mute the selected input or output', 'S', 'Solo the selected input',
      'E', 'Effects for the selected input or output', 'Ctrl S', 'Save the setup as a preset',
      'T', 'Light or dark theme', 'Esc', 'Close a panel', 'Double-click a fader', 'Back to 0 dB',
    ]);
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'hidden' });
    assert.equal(await page.evaluate(() => document.activeElement.id), 'help');
  });

suite.test('the shortcut recorder takes Ctrl+Enter as its combination; audio stays off', { storage: ADVANCED },
  async ({ page, calls }) => {
    await page.click('header [data-open="hotkeys"]');
    await page.click('#set-tab-shortcuts');
    await page.click('#hk-add');
    await page.locator('#hk-k0.rec').waitFor();
    await page.keyboard.press('Control+Enter');
    await page.waitForFunction(() => !document.querySelector('#hk-k0.rec'));
    assert.deepEqual(JSON.parse(await page.evaluate(() => localStorage.getItem('vw.hotkeys'))).binds[0].accel, 'Ctrl+Enter');
    assert.equal(await page.textContent('#state-text'), 'Stopped');
    assert.equal(await page.evaluate(() => running), false);
    assert.deepEqual(calls('start'), []);
  });
