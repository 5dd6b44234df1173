// Global shortcuts on the simulated machine: the Shortcuts pane and its recorder with real key
// presses, the checks and the list handed to set_hotkeys, refusals, the actions a pressed
// combination runs, and the stored settings read back member by member.

import assert from 'node:assert/strict';

import { logToasts, pageSuite, waitFor } from './harness.mjs';

const suite = pageSuite({ world: { media: [] } });

const SHORTCUTS = { 'vw.settab': 'shortcuts' };
const stored = async (page, key) => JSON.parse(await page.evaluate((k) => localStorage.getItem(k), key));
const toast = (page, text) => page.locator('#toasts .toast', { hasText: text }).waitFor();
const openShortcuts = async (page) => {
  await page.click('header [data-open="hotkeys"]');
  await page.locator('#hk-add').waitFor();
};
const focusedId = (page) => page.evaluate(() => document.activeElement?.id);
const lastAccels = (calls) => calls('set_hotkeys').at(-1)?.accels;
const bind = (target, action, accel) => ({ target, action, accel });

// What recording one key press on a new binding gives: the stored accelerator and the key
// button's text, or the refusal under the row.
const RECORDINGS = [
  { keys: 'Control+Alt+KeyM', accel: 'Ctrl+Alt+KeyM', shown: 'Ctrl + Alt + M' },
  { keys: 'Shift+ArrowUp', accel: 'Shift+ArrowUp', shown: 'Shift + Up' },
  { keys: 'Meta+Digit1', accel: 'Super+Digit1', shown: 'Super + 1' },
  { keys: 'Control+Shift+Space', accel: 'Ctrl+Shift+Space', shown: 'Ctrl + Shift + Space' },
  { keys: 'MediaPlayPause', accel: 'MediaPlayPause', shown: 'Play/Pause' },
  { keys: 'AudioVolumeMute', accel: 'AudioVolumeMute', shown: 'Volume mute' },
  { keys: 'KeyM', accel: '', shown: 'Click to set', refused: 'Add Ctrl, Alt, Shift or Win, so the key still types normally.' },
  { keys: 'F5', accel: '', shown: 'Click to set', refused: 'Add Ctrl, Alt, Shift or Win, so the key still types normally.' },
];

suite.test('recording real key presses on a new shortcut', { storage: SHORTCUTS }, async ({ page, calls }) => {
  await openShortcuts(page);
  assert.equal(await page.textContent('#set-pane .empty b'), 'No shortcuts yet');
  for (const [k, c] of RECORDINGS.entries()) {
    await page.click('#hk-add');
    assert.equal(await focusedId(page), `hk-k${k}`, 'the new key button has focus');
    assert.equal(await page.textContent(`#hk-k${k}`), 'Press keys\u2026');
    assert.match(await page.getAttribute(`#hk-k${k}`, 'class'), /\brec\b/);
    const sent = calls('set_hotkeys').length;
    await page.keyboard.press(c.keys);
    await page.waitForFunction((n) => !document.querySelector(`#hk-k${n}.rec`), k);
    assert.equal(await page.textContent(`#hk-k${k}`), c.shown, c.keys);
    const hk = await stored(page, 'vw.hotkeys');
    assert.deepEqual(hk.binds[k], bind('strip-0', 'mute', c.accel), c.keys);
    const line = page.locator(`#hk-k${k}`).locator('xpath=ancestor::div[contains(@class,"hk-row")]/following-sibling::*[1][self::p]');
    if (c.refused) assert.equal(await line.textContent(), c.refused);
    else assert.equal(await line.count(), 0, c.keys);
    // Shortcuts are off: every registration unregisters everything.
    await waitFor(() => calls('set_hotkeys').length > sent, 'set_hotkeys');
    assert.deepEqual(lastAccels(calls), []);
  }
});

suite.test('held modifiers show on the key button and recording goes on', { storage: SHORTCUTS }, async ({ page }) => {
  await openShortcuts(page);
  await page.click('#hk-add');
  await page.keyboard.down('Control');
  await page.keyboard.down('Alt');
  assert.equal(await page.textContent('#hk-k0'), 'Ctrl + Alt + \u2026');
  await page.keyboard.down('Meta');
  assert.equal(await page.textContent('#hk-k0'), 'Ctrl + Alt + Win + \u2026');
  await page.keyboard.up('Meta');
  await page.keyboard.up('Alt');
  await page.keyboard.up('Control');
  assert.match(await page.getAttribute('#hk-k0', 'class'), /\brec\b/);
  await page.keyboard.press('Control+KeyK');
  await page.waitForFunction(() => document.getElementById('hk-k0').textContent === 'Ctrl + K');
});

suite.test('Escape ends a recording, not the dialog; Tab and a second click end it too', { storage: SHORTCUTS }, async ({ page }) => {
  await openShortcuts(page);
  await page.click('#hk-add');
  for (let round = 0; round < 2; round += 1) {
    await page.keyboard.press('Escape');
    assert.equal(await page.evaluate(() => document.getElementById('hotkeys').open), true, `Escape ${round + 1}`);
    assert.equal(await page.textContent('#hk-k0'), 'Click to set');
    assert.equal(await focusedId(page), 'hk-k0');
    await page.click('#hk-k0');
    assert.equal(await page.textContent('#hk-k0'), 'Press keys\u2026');
  }
  await page.click('#hk-k0');
  assert.equal(await page.textContent('#hk-k0'), 'Click to set');
  await page.click('#hk-k0');
  await page.keyboard.press('Tab');
  assert.equal(await page.textContent('#hk-k0'), 'Click to set');
  assert.equal(await focusedId(page), 'hk-d0');
  // Focus moving elsewhere ends it as well.
  await page.click('#hk-k0');
  await page.focus('#hk-t0');
  await page.waitForFunction(() => document.getElementById('hk-k0').textContent === 'Click to set');
  // Without a recording, Escape closes the dialog.
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => !document.getElementById('hotkeys').open);
  assert.deepEqual((await stored(page, 'vw.hotkeys'))?.binds ?? [], []);
});

suite.test('accelIssue: lone keys, keys another shortcut holds, the volume keys option', async ({ page }) => {
  const issues = await page.evaluate(() => {
    hk.binds = [{ target: 'strip-0', action: 'mute', accel: 'Ctrl+KeyA' }, { target: 'bus-1', action: 'up', accel: '' }];
    const out = [];
    for (const volKeys of [false, true]) {
      hk.volKeys = volKeys;
      out.push(['KeyA', 'Digit7', 'MediaStop', 'MediaTrackNext', 'AudioVolumeUp', 'Ctrl+AudioVolumeDown', 'Ctrl+KeyA', 'Alt+KeyA']
        .map((accel) => [accel, accelIssue(accel, 1), accelIssue(accel, 0)]));
    }
    return out;
  });
  const lone = 'Add Ctrl, Alt, Shift or Win, so the key still types normally.';
  const held = 'Ctrl + A is already used by another shortcut.';
  const vol = 'The volume keys option already uses this key.';
  assert.deepEqual(issues[0], [
    ['KeyA', lone, lone], ['Digit7', lone, lone], ['MediaStop', '', ''], ['MediaTrackNext', '', ''], ['AudioVolumeUp', '', ''],
    ['Ctrl+AudioVolumeDown', '', ''], ['Ctrl+KeyA', held, ''], ['Alt+KeyA', '', ''],
  ]);
  assert.deepEqual(issues[1], [
    ['KeyA', lone, lone], ['Digit7', lone, lone], ['MediaStop', '', ''], ['MediaTrackNext', '', ''], ['AudioVolumeUp', vol, vol],
    ['Ctrl+AudioVolumeDown', vol, vol], ['Ctrl+KeyA', held, ''], ['Alt+KeyA', '', ''],
  ]);
});

suite.test('a combination another shortcut holds is refused under its row and the old one stays', {
  storage: { ...SHORTCUTS, 'vw.hotkeys': { enabled: true, binds: [bind('strip-0', 'mute', 'Ctrl+Alt+KeyM'), bind('bus-0', 'up', 'Ctrl+Alt+KeyU')] } },
}, async ({ page, calls }) => {
  await openShortcuts(page);
  await page.click('#hk-k1');
  await page.keyboard.press('Control+Alt+KeyM');
  await page.locator('#set-pane .err', { hasText: 'Ctrl + Alt + M is already used by another shortcut.' }).waitFor();
  assert.equal(await page.textContent('#hk-k1'), 'Ctrl + Alt + U');
  // The same combination again on the shortcut that holds it is fine.
  await page.click('#hk-k0');
  await page.keyboard.press('Control+Alt+KeyM');
  await page.waitForFunction(() => !document.querySelector('#hk-k0.rec'));
  assert.deepEqual((await stored(page, 'vw.hotkeys')).binds.map((b) => b.accel), ['Ctrl+Alt+KeyM', 'Ctrl+Alt+KeyU']);
  assert.deepEqual(lastAccels(calls), ['Ctrl+Alt+KeyM', 'Ctrl+Alt+KeyU']);
});

suite.test('the list handed to set_hotkeys: bindings in order, each text once, the volume keys last; off sends []', {
  storage: {
    ...SHORTCUTS,
    'vw.hotkeys': {
      enabled: true, volKeys: true, volTarget: 'strip-3',
      binds: [bind('strip-0', 'mute', 'Ctrl+KeyA'), bind('bus-2', 'down', ''), bind('strip-1', 'solo', 'Ctrl+KeyA'),
        bind('audio', 'toggle', 'Alt+KeyB'), bind('media', 'next', 'AudioVolumeUp')],
    },
  },
}, async ({ page, calls }) => {
  await waitFor(() => calls('set_hotkeys').length === 1, 'the start-up registration');
  assert.deepEqual(calls('set_hotkeys')[0].accels, ['Ctrl+KeyA', 'Alt+KeyB', 'AudioVolumeUp', 'AudioVolumeDown', 'AudioVolumeMute']);
  await openShortcuts(page);
  await page.click('#hk-on');
  await waitFor(() => calls('set_hotkeys').length === 2, 'the registration after the switch');
  assert.deepEqual(lastAccels(calls), []);
  assert.equal((await stored(page, 'vw.hotkeys')).enabled, false);
  assert.match(await page.textContent('label:has(#hk-on) + p'), /Turn this on to use the shortcuts below\.$/);
  await page.click('#hk-on');
  await waitFor(() => calls('set_hotkeys').length === 3, 'the registration after the switch');
  assert.deepEqual(lastAccels(calls), ['Ctrl+KeyA', 'Alt+KeyB', 'AudioVolumeUp', 'AudioVolumeDown', 'AudioVolumeMute']);
});

for (const n of [1, 2]) {
  suite.test(`${n} refused shortcut${n > 1 ? 's' : ''}: one toast while the dialog is closed, a line under each row`, {
    storage: {
      ...SHORTCUTS,
      'vw.hotkeys': { enabled: true, binds: [bind('strip-0', 'mute', 'Ctrl+KeyA'), bind('strip-1', 'mute', n > 1 ? 'Ctrl+KeyB' : '')] },
    },
    // A host of its own: the machine refuses every shortcut for the whole test.
    ownHost: true,
    world: { fail: { register_shortcut: 'another program holds it' } },
    beforeLoad: logToasts,
  }, async ({ page }) => {
    const refused = `${n} keyboard shortcut${n > 1 ? 's' : ''} could not be set. Open Keyboard shortcuts to see why.`;
    // Error toasts go after 8 s: counted as shown, not as still on screen.
    const errors = () => page.evaluate(() => __toastLog.filter((t) => t.kind === 'err').map((t) => t.message));
    await waitFor(async () => (await errors()).length > 0, 'the refusal toast');
    assert.deepEqual(await errors(), [refused]);
    await openShortcuts(page);
    const lines = await page.$$eval('#set-pane .err', (els) => els.map((el) => [el.textContent, el.getAttribute('role')]));
    assert.deepEqual(lines, [
      ['Couldn\'t use Ctrl + A: another program holds it', 'alert'],
      ...(n > 1 ? [['Couldn\'t use Ctrl + B: another program holds it', 'alert']] : []),
    ]);
    // With the dialog open, a new refusal shows in the pane and no new toast comes.
    await page.click('#hk-vol');
    await page.locator('#set-pane .err', { hasText: 'Couldn\'t use Volume mute: another program holds it' }).waitFor();
    assert.deepEqual(await errors(), [refused]);
  });
}

suite.test('a rejected registration says so and keeps the settings', {
  storage: { 'vw.hotkeys': { enabled: true, binds: [bind('strip-0', 'mute', 'Ctrl+KeyA')] } },
  ownHost: true,
  world: { fail: { unregister_all: 'the old shortcuts could not be released' } },
}, async ({ page }) => {
  await toast(page, 'Keyboard shortcuts: the old shortcuts could not be released');
  assert.equal((await stored(page, 'vw.hotkeys')).binds[0].accel, 'Ctrl+KeyA');
});

suite.test('the volume keys option is refused while a shortcut holds a volume key', {
  storage: { ...SHORTCUTS, 'vw.hotkeys': { enabled: true, binds: [bind('strip-0', 'up', 'Ctrl+KeyU'), bind('strip-2', 'mute', 'AudioVolumeMute')] } },
}, async ({ page, calls }) => {
  await openShortcuts(page);
  await page.click('#hk-vol');
  await page.locator('#set-pane .err', { hasText: 'Volume mute is used by one of your shortcuts. Remove it first.' }).waitFor();
  assert.equal(await page.isChecked('#hk-vol'), false);
  assert.equal((await stored(page, 'vw.hotkeys')).volKeys, false);
  // Removing that shortcut clears the message, and the option then turns on.
  await page.click('#hk-d1');
  await page.waitForFunction(() => !document.querySelector('#set-pane .err'));
  assert.equal(await focusedId(page), 'hk-d0');
  await page.click('#hk-vol');
  await page.waitForFunction(() => hk.volKeys);
  const sent = calls('set_hotkeys').length;
  await page.selectOption('#hk-vt', 'strip-4');
  await waitFor(() => calls('set_hotkeys').length > sent, 'the registration after the choice');
  const saved = await stored(page, 'vw.hotkeys');
  assert.deepEqual([saved.volKeys, saved.volTarget], [true, 'strip-4']);
  assert.deepEqual(lastAccels(calls), ['Ctrl+KeyU', 'AudioVolumeUp', 'AudioVolumeDown', 'AudioVolumeMute']);
  // The volume keys select offers channels only.
  assert.deepEqual((await page.$$eval('#hk-vt option', (o) => o.map((x) => x.value))).slice(0, 2), ['strip-0', 'strip-1']);
});

suite.test('a target change keeps the action when it fits, else takes the target\'s first', {
  storage: { ...SHORTCUTS, 'vw.hotkeys': { binds: [bind('strip-2', 'solo', 'Ctrl+KeyS')] } },
}, async ({ page }) => {
  await openShortcuts(page);
  const actions = () => page.$$eval('#hk-a0 option', (o) => o.map((x) => [x.value, x.textContent]));
  assert.deepEqual(await actions(), [['mute', 'Mute on/off'], ['up', 'Volume up (+2 dB)'], ['down', 'Volume down (\u22122 dB)'], ['solo', 'Solo on/off']]);
  for (const [target, action, list] of [
    ['bus-5', 'mute', ['mute', 'up', 'down']], ['media', 'play_pause', ['play_pause', 'next', 'prev']],
    ['audio', 'toggle', ['toggle']], ['strip-7', 'mute', ['mute', 'up', 'down', 'solo']],
  ]) {
    await page.selectOption('#hk-t0', target);
    await page.waitForFunction((t) => document.getElementById('hk-t0').value === t && hk.binds[0].target === t, target);
    assert.equal(await page.inputValue('#hk-a0'), action, target);
    assert.deepEqual((await actions()).map(([v]) => v), list, target);
  }
  await page.selectOption('#hk-a0', 'down');
  await page.waitForFunction(() => JSON.parse(localStorage.getItem('vw.hotkeys')).binds[0].action === 'down');
  assert.deepEqual((await stored(page, 'vw.hotkeys')).binds, [bind('strip-7', 'down', 'Ctrl+KeyS')]);
});

suite.test('removing the only shortcut leaves focus on Add shortcut', {
  storage: { ...SHORTCUTS, 'vw.hotkeys': { binds: [bind('strip-0', 'mute', 'Ctrl+KeyA')] } },
}, async ({ page }) => {
  await openShortcuts(page);
  await page.click('#hk-d0');
  await page.locator('#set-pane .empty').waitFor();
  assert.equal(await focusedId(page), 'hk-add');
  await page.waitForFunction(() => JSON.parse(localStorage.getItem('vw.hotkeys')).binds.length === 0);
});

suite.test('the pane names channels in use and escapes what it shows', {
  storage: {
    ...SHORTCUTS,
    'vw.session': { inputs: ['<b>Mic</b>', null, null, null, null, null, null, null] },
    'vw.hotkeys': { binds: [bind('strip-0', 'mute', 'Ctrl+<img src=x onerror=alert(1)>')] },
  },
}, async ({ page }) => {
  await openShortcuts(page);
  const options = await page.$$eval('#hk-t0 option', (o) => o.map((x) => x.textContent));
  assert.deepEqual(options.slice(0, 4), ['Audio on/off', 'Media player', 'In 1 \u00b7 <b>Mic</b>', 'In 2']);
  assert.equal(options.length, 18);
  assert.equal(options[10], 'A1');
  assert.equal(await page.textContent('#hk-k0'), 'Ctrl + <img src=x onerror=alert(1)>');
  assert.equal(await page.locator('#set-pane img').count(), 0);
});

suite.test('switches and key buttons speak for themselves', {
  storage: { ...SHORTCUTS, 'vw.hotkeys': { binds: [bind('strip-0', 'mute', 'Ctrl+Alt+KeyM'), bind('bus-0', 'up', '')] } },
}, async ({ page }) => {
  await openShortcuts(page);
  await page.getByRole('switch', { name: 'Global keyboard shortcuts' }).waitFor();
  await page.getByRole('switch', { name: 'Use keyboard volume keys for Auravindle' }).waitFor();
  const key = page.getByRole('button', { name: 'Keys Ctrl + Alt + M' });
  assert.equal(await key.count(), 1);
  const described = await key.evaluate((el) => document.getElementById(el.getAttribute('aria-describedby')).textContent);
  assert.equal(described, 'Press to record a new key combination. Escape cancels.');
  assert.equal(await page.getByRole('button', { name: 'Keys Click to set' }).count(), 1);
  assert.equal(await page.getByRole('button', { name: 'Remove shortcut 2' }).getAttribute('title'), 'Remove');
  assert.equal(await page.getByRole('combobox', { name: 'Volume keys control' }).count(), 1);
});

// The step is 2 dB on the fader scale, which stops at +12 dB and at silence below -60 dB.
const CLAMPS = [
  { what: '+12 dB up stays', gain: 10 ** 0.6, action: 'up', after: 10 ** 0.6 },
  { what: '-58 dB down reaches silence', gain: 10 ** (-58 / 20), action: 'down', after: 0 },
  { what: 'silence up gives -58 dB', gain: 0, action: 'up', after: 10 ** (-58 / 20) },
  { what: '0 dB down gives -2 dB', gain: 1, action: 'down', after: 10 ** (-2 / 20) },
  { what: 'silence down stays', gain: 0, action: 'down', after: 0 },
];

suite.test('volume steps are clamped to the fader scale and always push the mix', async ({ page, calls }) => {
  for (const c of CLAMPS) {
    await page.waitForFunction(() => !pushInFlight);
    const before = calls('set_graph').length;
    const after = await page.evaluate(([gain, action]) => {
      preset.graph.buses[2].gain = gain;
      runAction('bus-2', action);
      return preset.graph.buses[2].gain;
    }, [c.gain, c.action]);
    assert.ok(Math.abs(after - c.after) < 1e-9, `${c.what}: ${after}`);
    await waitFor(() => calls('set_graph').length > before, 'the push');
    assert.equal(calls('set_graph').length, before + 1, c.what);
  }
});

suite.test('pressed combinations: every holder runs, the volume keys act on their target, solo only on strips', {
  storage: {
    'vw.hotkeys': {
      enabled: true, volKeys: true, volTarget: 'strip-5',
      binds: [bind('strip-1', 'mute', 'Ctrl+KeyM'), bind('strip-2', 'solo', 'Ctrl+KeyM'), bind('bus-0', 'mute', 'Alt+KeyS')],
    },
  },
}, async ({ page }) => {
  const state = await page.evaluate(() => {
    onHotkey('Ctrl+KeyM');
    onHotkey('AudioVolumeMute');
    onHotkey('AudioVolumeDown');
    onHotkey('Ctrl+KeyX');
    runAction('bus-0', 'solo');
    runAction('strip-9', 'mute');
    runAction('bus-8', 'up');
    const { strips, buses } = preset.graph;
    return [strips[1].mute, strips[2].solo, strips[5].mute, Math.round(200 * Math.log10(strips[5].gain)), buses[0].mute, buses[0].gain];
  });
  assert.deepEqual(state, [true, true, true, -20, false, 1]);
  assert.equal(await page.getAttribute('[data-solo="2"]', 'aria-pressed'), 'true');
});

suite.test('a media action with nothing playing says why', async ({ page }) => {
  await page.evaluate(() => runAction('media', 'next'));
  await page.locator('#toasts .toast.err', { hasText: /^Media: ./ }).waitFor();
});

// Stored (or imported) settings come from a file a user can edit.
const STORED = [
  { what: 'binds that is not a list', value: { enabled: true, binds: 'Ctrl+KeyA' }, hk: { enabled: true, volKeys: false, volTarget: 'bus-0', binds: [] } },
  { what: 'binds that is an object', value: { enabled: true, binds: { 0: bind('strip-0', 'mute', 'Ctrl+KeyA') } }, hk: { enabled: true, volKeys: false, volTarget: 'bus-0', binds: [] } },
  {
    what: 'members of the wrong type',
    value: { enabled: 'yes', volKeys: 1, volTarget: 'audio', binds: null },
    hk: { enabled: false, volKeys: false, volTarget: 'bus-0', binds: [] },
  },
  {
    what: 'bad bindings among good ones',
    value: {
      enabled: true, volKeys: true, volTarget: 'strip-7',
      binds: [null, 5, 'x', [], bind('strip-8', 'mute', 'Ctrl+KeyA'), bind('bus-0', 'solo', 'Ctrl+KeyB'), bind('media', 'next', 7),
        bind('audio', 'mute', 'Ctrl+KeyC'), bind('strip-1', 'solo', 'Ctrl+KeyS'), { target: 'media', action: 'prev' },
        { target: 'bus-7', action: 'down', accel: '', extra: 1 }, bind('Strip-1', 'mute', 'Ctrl+KeyD'), bind('strip-1', 'toString', 'Ctrl+KeyE')],
    },
    hk: {
      enabled: true, volKeys: true, volTarget: 'strip-7',
      binds: [bind('strip-1', 'solo', 'Ctrl+KeyS'), bind('bus-7', 'down', '')],
    },
  },
  { what: 'a list instead of an object', value: [1, 2], hk: { enabled: false, volKeys: false, volTarget: 'bus-0', binds: [] } },
];

for (const c of STORED) {
  suite.test(`stored shortcuts with ${c.what}: the good members are kept and the loops start`, {
    storage: { 'vw.hotkeys': c.value },
  }, async ({ page, host, calls }) => {
    assert.deepEqual(await page.evaluate(() => hk), c.hk);
    await fetch(`${host.url}/test/event`, {
      method: 'POST', headers: { 'X-Token': host.token }, body: JSON.stringify({ kind: 'remote', action: { type: 'bus_mute', i: 6, on: true } }),
    });
    await page.waitForFunction(() => preset.graph.buses[6].mute);
    assert.equal(calls('set_hotkeys').length, c.hk.enabled ? 1 : 0);
  });
}

suite.test('imported shortcuts are laid over the current ones member by member', {
  storage: { 'vw.hotkeys': { enabled: true, volTarget: 'bus-3', binds: [bind('strip-0', 'mute', 'Ctrl+KeyA')] } },
}, async ({ page, calls }) => {
  const file = {
    app: 'Auravindle', preset: {}, presets: {},
    settings: { hotkeys: { enabled: 'no', volKeys: true, binds: [bind('bus-1', 'up', 'Alt+ArrowUp'), { target: 'bus-1' }] } },
  };
  await page.setInputFiles('#import-file', { name: 'c.json', mimeType: 'application/json', buffer: Buffer.from(JSON.stringify(file)) });
  await page.waitForFunction(() => JSON.parse(localStorage.getItem('vw.hotkeys')).volKeys === true);
  assert.deepEqual(await stored(page, 'vw.hotkeys'), { enabled: true, volKeys: true, volTarget: 'bus-3', binds: [bind('bus-1', 'up', 'Alt+ArrowUp')] });
  await waitFor(() => calls('set_hotkeys').length === 2, 'the registration after the import');
  assert.deepEqual(lastAccels(calls), ['Alt+ArrowUp', 'AudioVolumeUp', 'AudioVolumeDown', 'AudioVolumeMute']);
});
