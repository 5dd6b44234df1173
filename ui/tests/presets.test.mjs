// The presets view and the configuration file on the simulated machine: saving, loading and
// deleting presets, export through the save dialog, import of every kind of file, reset with
// undo and the automatic cable assignment.

import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';

import { pageSuite } from './harness.mjs';

const CABLES = ['Cable A', 'Cable B', 'Cable C'];
const suite = pageSuite({
  world: {
    playback_devices: ['Speakers', ...CABLES.map((c) => `CABLE Input (${c})`)],
    recording_devices: ['Mic (USB)', ...CABLES.map((c) => `CABLE Output (${c})`)],
  },
});

const ADVANCED = { 'vw.mode': 'advanced', 'vw.view': 'presets' };
// The advanced views show in advanced mode. Until the easy view applies the stored mode at load,
// the tests set the page's mode attribute themselves.
const advancedAtLoad = (page) => page.addInitScript(() => addEventListener('DOMContentLoaded', () => {
  document.body.dataset.mode = 'advanced';
}));
// Parsed here: an own "__proto__" member would not survive the trip out of the page as an object.
const stored = async (page, key) => JSON.parse(await page.evaluate((k) => localStorage.getItem(k), key));
const toast = (page, text) => page.locator('#toasts .toast', { hasText: text }).waitFor();
const toastTexts = (page) => page.locator('#toasts .toast span').allTextContents();
const entry = (preset, extra = {}) => ({ at: 1700000000000, preset, ...extra });

// The page's clock stands still, so no toast leaves before the end.
suite.test('export writes the config file through the save dialog; cancel is silent, a failure is told',
  { storage: ADVANCED, beforeLoad: advancedAtLoad, clock: true }, async ({ page, host }) => {
    const path = join(host.folder, 'out.json');
    host.setWorld({ save_dialog: path });
    await page.click('#view-presets [data-cfg="export"]');
    await toast(page, `Config saved to ${path}`);
    const text = readFileSync(path, 'utf8');
    const file = JSON.parse(text);
    assert.deepEqual(Object.keys(file), ['app', 'kind', 'version', 'saved', 'preset', 'presets', 'settings']);
    assert.ok(text.startsWith('{\n  "app": "Auravindle",\n  "kind": "config",\n  "version": 1,\n  "saved": "'), text.slice(0, 80));
    assert.match(file.saved, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
    assert.deepEqual(file.presets, {});
    assert.deepEqual(file.settings, { mode: 'advanced', hotkeys: {}, discoverable: true });
    assert.deepEqual(file.preset, await page.evaluate(() => preset));

    host.setWorld({ save_dialog: null });
    const answered = page.waitForResponse((r) => r.url().endsWith('/ipc/save_file'));
    await page.click('#view-presets [data-cfg="export"]');
    await answered;

    host.setWorld({ save_dialog: join(host.folder, 'no-such-folder', 'x.json') });
    await page.click('#view-presets [data-cfg="export"]');
    await toast(page, 'Could not save the config: No such file or directory (os error 2)');
    // The cancelled export between the two said nothing.
    assert.deepEqual(await toastTexts(page), [`Config saved to ${path}`, 'Could not save the config: No such file or directory (os error 2)']);
    host.setWorld({ save_dialog: null });
  });

// Each case: the file chosen, then what the page must show and keep.
const IMPORTS = [
  {
    what: 'a bare preset is loaded and saved under the file name',
    file: { name: 'Desk.json', json: { sample_rate: 96000 } },
    toast: 'Imported Desk.json', active: 'Desk', sampleRate: 96000,
    check: (presets) => assert.equal(presets.Desk.source, 'file'),
  },
  {
    what: 'a one-entry export makes that entry active under its own name',
    file: { name: 'whatever.json', json: { app: 'Auravindle', preset: { sample_rate: 48000 }, presets: { Streaming: entry({}) } } },
    toast: 'Imported whatever.json', active: 'Streaming', sampleRate: 48000,
    check: (presets) => {
      assert.deepEqual(presets.Streaming, entry({}, { source: 'file' }));
      assert.equal(presets.whatever, undefined);
    },
  },
  {
    what: 'a full export adds its entries and saves the current setup under the file name',
    file: {
      name: 'auravindle-config.json',
      json: {
        app: 'Auravindle', preset: { sample_rate: 48000 },
        presets: { One: entry({}, { source: 'voicemeeter' }), Two: entry({}), Bad: { preset: null }, Off: null },
        settings: { discoverable: false, hotkeys: { enabled: true }, mode: 'sideways' },
      },
    },
    toast: 'Imported auravindle-config.json', active: 'auravindle-config', sampleRate: 48000,
    check: (presets, storage) => {
      assert.deepEqual(Object.keys(presets).sort(), ['Kept', 'One', 'Two', 'auravindle-config']);
      assert.equal(presets.One.source, 'voicemeeter');
      assert.equal(presets['auravindle-config'].source, 'file');
      assert.equal(storage.discoverable, false);
      assert.equal(storage.hotkeys.enabled, true);
    },
  },
  {
    what: 'a text that is not JSON is refused by name',
    file: { name: 'notes.txt', text: 'hello' },
    toast: 'notes.txt is not an Auravindle config or VoiceMeeter file.', active: 'Kept', sampleRate: 0,
    check: (presets) => assert.deepEqual(Object.keys(presets), ['Kept']),
  },
  {
    what: 'a preset the engine cannot read changes nothing, its presets and settings included',
    file: {
      name: 'broken.json',
      json: { app: 'Auravindle', preset: { inputs: [null, null, null, null, null, null, null] },
        presets: { New: entry({}) }, settings: { discoverable: false } },
    },
    toast: 'That preset could not be read: ', active: 'Kept', sampleRate: 0,
    check: (presets, storage) => {
      assert.deepEqual(Object.keys(presets), ['Kept']);
      assert.equal(storage.discoverable, null);
    },
  },
];

for (const c of IMPORTS) {
  suite.test(`import: ${c.what}`, {
    storage: { ...ADVANCED, 'vw.presets': { Kept: entry({}) }, 'vw.active': 'Kept' }, beforeLoad: advancedAtLoad,
  }, async ({ page }) => {
    const text = c.file.text ?? JSON.stringify(c.file.json);
    await page.setInputFiles('#import-file', { name: c.file.name, mimeType: 'application/json', buffer: Buffer.from(text) });
    await toast(page, c.toast);
    assert.equal(await page.inputValue('#import-file'), '');
    const presets = await stored(page, 'vw.presets');
    assert.equal(await stored(page, 'vw.active'), c.active);
    assert.equal(await page.evaluate(() => preset.sample_rate), c.sampleRate);
    c.check(presets, {
      discoverable: await stored(page, 'vw.net.discoverable'),
      hotkeys: await stored(page, 'vw.hotkeys'),
    });
    assert.equal(await page.locator('#preset-list .preset-row').count(), Object.keys(presets).length);
  });
}

suite.test('importing the same full export twice only makes the entry saved the first time active again',
  { storage: ADVANCED, beforeLoad: advancedAtLoad }, async ({ page }) => {
    const file = { name: 'auravindle-config.json', mimeType: 'application/json',
      buffer: Buffer.from(JSON.stringify({ app: 'Auravindle', preset: {}, presets: { A: entry({}), B: entry({}) } })) };
    await page.setInputFiles('#import-file', file);
    await toast(page, 'Imported auravindle-config.json');
    const first = (await stored(page, 'vw.presets'))['auravindle-config'];
    await page.evaluate(() => { preset.sample_rate = 96000; });
    await page.setInputFiles('#import-file', file);
    await page.locator('#toasts .toast', { hasText: 'Imported auravindle-config.json' }).nth(1).waitFor();
    assert.deepEqual((await stored(page, 'vw.presets'))['auravindle-config'], first);
    assert.equal(await stored(page, 'vw.active'), 'auravindle-config');
  });

suite.test('a VoiceMeeter file, by its name or its first character, goes to the migration flow untouched',
  { storage: { ...ADVANCED, 'vw.presets': { Kept: entry({}) } }, beforeLoad: advancedAtLoad }, async ({ page }) => {
    await page.evaluate(() => {
      window.handedOver = [];
      openMigrate = (file) => window.handedOver.push(file.name);  // eslint-disable-line no-global-assign
    });
    await page.setInputFiles('#import-file', { name: 'vm.json', mimeType: 'application/json', buffer: Buffer.from('\n  <VBAudioVoicemeeterSettings/>') });
    await page.setInputFiles('#import-file', { name: 'Settings.XML', mimeType: 'text/xml', buffer: Buffer.from('{}') });
    await page.waitForFunction(() => window.handedOver.length === 2);
    assert.deepEqual(await page.evaluate(() => window.handedOver), ['vm.json', 'Settings.XML']);
    assert.deepEqual(Object.keys(await stored(page, 'vw.presets')), ['Kept']);
    assert.deepEqual(await toastTexts(page), []);
  });

suite.test('saving under a name that trims to an existing one updates it and keeps its source',
  { storage: { ...ADVANCED, 'vw.presets': { Streaming: entry({}, { source: 'file' }) } }, beforeLoad: advancedAtLoad }, async ({ page }) => {
    await page.evaluate(() => { preset.sample_rate = 48000; });
    await page.fill('#save-name', ' Streaming ');
    await page.click('#save-form [type="submit"]');
    await toast(page, 'Updated "Streaming"');
    const { Streaming } = await stored(page, 'vw.presets');
    assert.equal(Streaming.source, 'file');
    assert.equal(Streaming.preset.sample_rate, 48000);
    assert.ok(Streaming.at > 1700000000000);
    assert.equal(await stored(page, 'vw.active'), 'Streaming');
    assert.equal(await page.inputValue('#save-name'), '');
  });

suite.test('names that are also object members save, list, load and delete like any other name',
  { storage: ADVANCED, beforeLoad: advancedAtLoad, clock: true }, async ({ page }) => {
    const names = ['__proto__', 'constructor', 'toString'];
    for (const name of names) {
      await page.fill('#save-name', name);
      await page.click('#save-form [type="submit"]');
      await toast(page, `Saved "${name}"`);
    }
    assert.deepEqual(Object.keys(await stored(page, 'vw.presets')).sort(), [...names].sort());
    assert.deepEqual((await page.locator('#preset-list .preset-row b').allTextContents()).sort(), [...names].sort());
    await page.click('#preset-list [data-load="__proto__"]');
    await toast(page, 'Loaded "__proto__"');
    assert.equal(await page.evaluate(() => activeConfig()), '__proto__');
    await page.click('#preset-list [data-delete="constructor"]');
    await toast(page, 'Deleted "constructor"');
    assert.deepEqual(Object.keys(await stored(page, 'vw.presets')).sort(), ['__proto__', 'toString']);
    await page.locator('#toasts .toast', { hasText: 'Deleted "constructor"' }).getByRole('button', { name: 'Undo' }).click();
    assert.deepEqual(Object.keys(await stored(page, 'vw.presets')).sort(), [...names].sort());
  });

suite.test('reset asks first, and Undo within its 8 s brings the setup back without its preset name',
  { storage: { ...ADVANCED, 'vw.presets': { Live: entry({}) }, 'vw.active': 'Live' }, clock: true, beforeLoad: advancedAtLoad }, async ({ page }) => {
    await page.evaluate(() => { preset.inputs[0] = 'Mic (USB)'; });
    await page.click('#reset');
    await page.click('#confirm button[value="no"]');
    assert.equal(await page.evaluate(() => preset.inputs[0]), 'Mic (USB)');

    await page.click('#reset');
    assert.equal(await page.textContent('#confirm-title'), 'Reset to defaults?');
    await page.click('#confirm-yes');
    await toast(page, 'Changed your mind?');
    assert.equal(await page.evaluate(() => preset.inputs[0]), null);
    assert.equal(await stored(page, 'vw.active'), null);
    await page.clock.runFor(7000);
    await page.locator('#toasts .toast').getByRole('button', { name: 'Undo reset' }).click();
    await toast(page, 'Previous setup restored');
    assert.equal(await page.evaluate(() => preset.inputs[0]), 'Mic (USB)');
    assert.equal(await stored(page, 'vw.active'), null);
    assert.deepEqual(Object.keys(await stored(page, 'vw.presets')), ['Live']);
  });

suite.test('the undo offer of a reset is gone after 8 s', { storage: ADVANCED, clock: true, beforeLoad: advancedAtLoad }, async ({ page }) => {
  await page.click('#reset');
  await page.click('#confirm-yes');
  await toast(page, 'Changed your mind?');
  await page.clock.runFor(8500);
  await page.locator('#toasts .toast', { hasText: 'Changed your mind?' }).waitFor({ state: 'detached' });
});

suite.test('auto-assign fills In 6, B1 and In 7 from three cables, then finds none free',
  { storage: ADVANCED, beforeLoad: advancedAtLoad }, async ({ page }) => {
    await page.evaluate(() => showView('mixer'));
    await page.click('#cables');
    await toast(page, 'Assigned 3 virtual cable ends to In 6–8 and B1–B3.');
    assert.deepEqual(await page.evaluate(() => [preset.inputs[5], preset.outputs[5], preset.inputs[6], preset.outputs[6]]),
      ['CABLE Output (Cable A)', 'CABLE Input (Cable B)', 'CABLE Output (Cable C)', null]);
    await page.click('#cables');
    await toast(page, 'No free virtual cables found. Install VB-Cable or similar, then try again.');
  });
