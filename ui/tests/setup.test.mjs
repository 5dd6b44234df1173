// The first-run setup wizard on the simulated machine: a new user's walk through it, the devices
// it picks at the first run, the silenced microphone test, every way of closing it, the PC sound
// step, the cables step, the volume-key switch and the wizard's accessibility.

import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after } from 'node:test';

import { holdCalls, pageSuite } from './harness.mjs';
import {
  DESKTOP_CABLE, MIC_CABLE, machine, recordToasts, session, strip, toastShown, toasts, until, worldCables,
} from './easy-fixtures.mjs';

const VB_OUT = 'CABLE Output (VB-Audio Virtual Cable)';
const VB_IN = 'CABLE Input (VB-Audio Virtual Cable)';
// The easy view's machine with a VB-Cable listed first on both sides.
const world = (extra = {}) => {
  const base = machine(extra);
  return {
    ...base,
    recording_devices: [VB_OUT, ...base.recording_devices],
    playback_devices: [VB_IN, ...base.playback_devices],
    autostart: null,
    exe_dir: null,
  };
};
const suite = pageSuite({ world: world() });
// A program folder with the cable driver package beside the program.
const programDir = mkdtempSync(join(tmpdir(), 'vindle-setup-'));
mkdirSync(join(programDir, 'driver'));
writeFileSync(join(programDir, 'driver', 'SimpleAudioSample.inf'), '[Version]\r\n');
after(() => rmSync(programDir, { recursive: true, force: true }));
const on = (w, options = {}) => ({ beforeLoad: () => suite.host.setWorld(w), ...options });
const FIRST_RUN = { 'vw.welcomed': null };
const DRIVER_NOTE = 'The Auravindle cable driver is needed for apps and PC sound.';

const opened = (page) => page.waitForFunction(() => $('#setup').open && $('#su-h'), null, { polling: 20 });
const openWizard = async (page) => {
  await page.evaluate(() => { openSetup(); });
  await opened(page);
};
const heading = (page) => page.textContent('#su-h');
const next = async (page, times = 1) => {
  for (let k = 0; k < times; k += 1) await page.click('#su-next');
};
// Goes forward to step n with Next.
const toStep = async (page, n) => {
  await next(page, n - (await page.evaluate(() => suStep)));
  assert.equal(await page.textContent('#su-count'), `Step ${n + 1} of 8`);
};
const eventually = async (check, what, ms = 30_000) => {
  for (const end = Date.now() + ms; Date.now() < end;) {
    if (check()) return;
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
  assert.fail(what);
};
// Resolves once the page has carried out what a closed wizard does: every request it sends at
// close is on its way once the graph push has been answered and the page has run what follows.
const closed = async ({ page, answered }, close) => {
  const pushed = page.waitForResponse((r) => r.url().endsWith('/ipc/set_graph'));
  await close();
  await pushed;
  await answered('set_graph');
};

suite.test('a new user picks a microphone and speakers, starts audio and finishes', on({
  ...world(), recording_devices: ['Mic (USB)'], playback_devices: ['Speakers'],
}, { storage: FIRST_RUN }), async ({ page, calls }) => {
  await opened(page);
  assert.equal(await page.textContent('#su-count'), 'Step 1 of 8');
  await next(page);
  await page.selectOption('#su-mic', 'Mic (USB)');
  await next(page);
  await page.selectOption('#su-out', 'Speakers');
  await toStep(page, 7);
  assert.equal(await heading(page), 'Done');
  assert.equal(await page.textContent('#su-next'), 'Finish');
  await page.click('#su-start');
  await page.click('#su-next');
  await page.waitForFunction(() => $('#state-text').textContent === 'Running · 48 kHz', null, { polling: 20 });
  const graphs = calls('set_graph');
  assert.deepEqual(graphs.at(-1).graph.strips[0].routes, [true, false, false, false, false, false, false, false]);
  const startedUp = page.waitForResponse((r) => r.url().endsWith('/ipc/set_graph'));
  await page.reload();
  await startedUp;
  assert.equal(await page.evaluate(() => $('#setup').open), false);
  assert.deepEqual(await page.evaluate(() => [preset.inputs[0], preset.outputs[0]]), ['Mic (USB)', 'Speakers']);
});

suite.test('a first run picks the first devices that are not virtual; a later run picks none', on(world()), async ({ page }) => {
  const table = await page.evaluate(async () => {
    const rows = [];
    const run = async (name, welcomed, lists, in1) => {
      devices = lists;
      preset.inputs[0] = in1;
      preset.outputs[0] = null;
      store.set('vw.welcomed', welcomed);
      await openSetup();
      rows.push([name, preset.inputs[0], preset.outputs[0]]);
      $('#setup').close();
      await new Promise((resolve) => setTimeout(resolve, 0));
    };
    const both = { inputs: ['CABLE Output (VB-Audio Virtual Cable)', 'VoiceMeeter Out B1', 'Mic (USB)'], outputs: ['Loopback Audio', 'Speakers'] };
    await run('virtual devices first', false, both, null);
    await run('only virtual devices', false, { inputs: ['Virtual Mic', 'BlackHole 2ch'], outputs: ['CABLE Input (VB-Audio Virtual Cable)'] }, null);
    await run('In 1 already set', false, both, 'Line In');
    await run('welcomed before', true, both, null);
    return rows;
  });
  assert.deepEqual(table, [
    ['virtual devices first', 'Mic (USB)', 'Speakers'],
    ['only virtual devices', null, null],
    ['In 1 already set', 'Line In', 'Speakers'],
    ['welcomed before', null, null],
  ]);
});

suite.test('the microphone test runs the session silenced and stops when the step is left', on(world(), {
  storage: {
    'vw.session': session({
      inputs: { 0: 'Mic (USB)' }, outputs: { 0: 'Speakers', 5: VB_IN }, strips: { 0: strip([0, 5]), 1: strip([1]) },
      vbanOut: [{ bus: 0, strip: null, to: '127.0.0.1:6980', name: 'Out', format: 'int16', channels: 2, enabled: true }],
    }),
  },
}), async ({ page, calls, commands }) => {
  const engineCalls = () => commands.map((c) => c.name).filter((n) => n === 'start' || n === 'stop');
  await openWizard(page);
  await next(page);
  assert.equal(await page.textContent('#su-test'), 'Test microphone');
  await page.click('#su-test');
  await page.waitForFunction(() => $('#su-test')?.textContent === 'Stop test', null, { polling: 20 });
  assert.equal(await page.getAttribute('#su-test', 'aria-pressed'), 'true');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'su-test');
  const [test] = calls('start');
  assert.ok(test.preset.graph.strips.every((s) => s.routes.every((r) => r === false)), 'every route off');
  assert.deepEqual(test.preset.vban_out, []);
  assert.equal(test.preset.inputs[0], 'Mic (USB)');
  // The session itself keeps its routes and streams; the header knows nothing of the test.
  assert.deepEqual(await page.evaluate(() => [preset.graph.strips[0].routes[0], preset.vban_out.length, running]), [true, 1, false]);
  assert.equal(await page.textContent('#state-text'), 'Stopped');
  // Another microphone: the test stops and starts again on it.
  await page.selectOption('#su-mic', VB_OUT);
  await eventually(() => calls('start').length === 2, 'the test starts again');
  assert.deepEqual(engineCalls(), ['start', 'stop', 'start']);
  assert.equal(calls('start')[1].preset.inputs[0], VB_OUT);
  await page.waitForFunction(() => $('#su-test')?.textContent === 'Stop test', null, { polling: 20 });
  // Leaving the step stops it.
  await next(page);
  await eventually(() => engineCalls().length === 4, 'leaving the step stops the test');
  assert.deepEqual(engineCalls(), ['start', 'stop', 'start', 'stop']);
  assert.equal(await page.textContent('#state-text'), 'Stopped');
  // With audio on, the meter is live and there is nothing to test.
  await page.evaluate(() => start());
  await page.click('#su-back');
  assert.equal(await page.locator('#su-test').count(), 0);
  assert.equal(await page.textContent('#setup-body .muted'), 'Audio is on, so the meter is live. Speak to see it move.');
});

// Every way of closing, against audio running at opening, devices changed and "Start audio now".
const CLOSES = [
  { how: 'Finish', running: false, start: true, starts: 1, done: true },
  { how: 'Finish', running: true, start: true, starts: 1, done: true },
  { how: 'Finish', running: true, start: false, starts: 0, done: true },
  { how: 'Finish', running: true, changed: true, start: false, starts: 1, done: true },
  { how: 'Skip', running: true, changed: true, start: true, starts: 1, done: false },
  { how: 'Skip', running: false, start: true, starts: 0, done: false },
  { how: 'Esc', running: true, start: true, starts: 0, done: false },
  { how: 'su-vm', running: true, start: true, starts: 1, done: true },
];
const MIC_AND_SPEAKERS_PARTS = {
  inputs: { 0: 'Mic (USB)' }, outputs: { 0: 'Speakers' }, strips: { 0: strip([0]) }, stripMeta: { 0: { kind: 'device' } }, busMeta: { 0: { kind: 'device' } },
};
const MIC_AND_SPEAKERS = session(MIC_AND_SPEAKERS_PARTS);

for (const c of CLOSES) {
  const name = `${c.how} with audio ${c.running ? 'on' : 'off'}${c.changed ? ', A1 changed' : ''}, start ${c.start ? 'on' : 'off'}`;
  suite.test(name, on(world(), { storage: { 'vw.session': MIC_AND_SPEAKERS } }), async ({ page, commands, answered }) => {
    await recordToasts(page);
    if (c.running) await page.evaluate(() => start());
    await openWizard(page);
    if (c.changed) {
      await next(page, 2);
      await page.selectOption('#su-out', 'Headset');
    }
    await page.evaluate(() => goStep(7));
    assert.equal(await page.isChecked('#su-start'), c.running, 'the switch starts as audio is');
    await page.setChecked('#su-start', c.start);
    await page.check('input[name="su-mode"][value="advanced"]');
    const from = commands.length;
    await closed({ page, answered }, async () => {
      if (c.how === 'Finish') await page.click('#su-next');
      else if (c.how === 'Skip') await page.click('#setup button[value="skip"]');
      else if (c.how === 'Esc') await page.keyboard.press('Escape');
      else {
        await page.evaluate(() => goStep(0));
        await page.click('#su-vm');
      }
    });
    if (c.done) await toastShown(page, 'Setup done.');
    assert.equal(commands.slice(from).filter((x) => x.name === 'start').length, c.starts);
    assert.equal(await page.evaluate(() => store.get('vw.welcomed', false)), true);
    assert.equal((await toasts(page)).includes('Setup done.'), c.done);
    assert.equal(await page.evaluate(() => mode), c.done ? 'advanced' : 'easy');
    if (c.how === 'su-vm') {
      await page.waitForFunction(() => $('#e-dlg').open && $('#e-dlg-title').textContent === 'Move from VoiceMeeter', null, { polling: 20 });
    }
  });
}

// ---- Making Auravindle the PC's sound device ----------------------------------------------------------
const PC_DONE = 'Done. PC sound now runs through Auravindle, and apps hear your mix as Auravindle Mic.';
const pcNote = (page, text) => page.waitForFunction((t) => $('#su-pc-note')?.textContent === t, text, { polling: 20 });

// In the advanced mode the easy view's own defaults poll stays out of the order.
suite.test('the PC sound step makes both cables, sets both defaults, then start at sign-in', on(world(), {
  storage: { 'vw.mode': 'advanced' },
}), async ({ page, host, commands }) => {
  await openWizard(page);
  await toStep(page, 4);
  assert.equal(await page.textContent('#setup-body [data-drv-state]'), 'Not needed');
  const from = commands.length;
  await page.click('#su-pc');
  await pcNote(page, PC_DONE);
  const wanted = ['list_vw_cables', 'create_cable', 'set_default_playback', 'set_default_recording', 'default_status', 'set_autostart'];
  assert.deepEqual(commands.slice(from).filter((x) => wanted.includes(x.name)).map((x) => [x.name, x.args]), [
    ['list_vw_cables', {}], ['create_cable', { name: 'Desktop' }], ['set_default_playback', { device: DESKTOP_CABLE.playback }],
    ['list_vw_cables', {}], ['create_cable', { name: 'Mic' }], ['set_default_recording', { device: MIC_CABLE.capture }],
    ['default_status', {}], ['set_autostart', { on: true }],
  ]);
  assert.equal(await page.textContent('#su-pc'), 'Ready');
  assert.equal(await page.isDisabled('#su-pc'), true);
  // The button cannot hold the focus now; it stays in the wizard, on the step's heading.
  assert.equal(await page.evaluate(() => document.activeElement.id), 'su-h');
  assert.deepEqual(worldCables(host.world()).map((x) => x.name), ['Desktop', 'Mic']);
  assert.ok(host.world().autostart?.program, 'start at sign-in is on');
  // Desktop audio and the to-apps output sit on the cables, on the first free virtual slots.
  assert.deepEqual(await page.evaluate(() => [preset.inputs[5], preset.outputs[5], sMeta(5).kind, bMeta(5).kind]),
    [DESKTOP_CABLE.capture, MIC_CABLE.playback, 'desktop', 'apps']);
});

// The driver to install is Windows' own.
suite.test('a missing driver opens the guide, whose install runs the step again', {
  ownHost: true, world: { ...world(), system: 'windows', driver: { installed: false, test_mode: true, secure_boot: null }, exe_dir: programDir },
}, async ({ page }) => {
  await recordToasts(page);
  await openWizard(page);
  await toStep(page, 4);
  await page.click('#su-pc');
  await pcNote(page, `${DRIVER_NOTE} the Auravindle cable driver is not installed`);
  assert.equal(await page.getAttribute('#su-pc-note', 'class'), 'note err');
  assert.equal(await page.isEnabled('#su-pc'), true);
  await page.waitForFunction(() => $('#drv').open && $('#drv [data-drv-install]'), null, { polling: 20 });
  assert.deepEqual(await toasts(page), []);
  await page.click('#drv [data-drv-install]');
  await pcNote(page, PC_DONE);
  assert.deepEqual(await toasts(page), ['Cable driver installed. Trying again…']);
  assert.equal(await page.evaluate(() => [$('#drv').open, $('#setup').open].join()), 'false,true');
});

suite.test('a failing start at sign-in still ends done', on(world({ fail: { write_autostart: 'read-only' } })), async ({ page }) => {
  await recordToasts(page);
  await openWizard(page);
  await toStep(page, 4);
  await page.click('#su-pc');
  await pcNote(page, PC_DONE);
  assert.deepEqual((await toasts(page)).filter((t) => t.startsWith("Couldn't")), ["Couldn't change start at sign-in: could not change the sign-in setting"]);
});

const onCables = (extra = {}) => world({
  cables: [DESKTOP_CABLE, MIC_CABLE], defaults: { playback: DESKTOP_CABLE.playback, recording: MIC_CABLE.capture }, ...extra,
});

suite.test('defaults already on the system cables make the step ready; the sign-in switch then acts at once', on(onCables()),
  async ({ page, calls }) => {
    await page.waitForFunction(() => vwCables.length === 2, null, { polling: 20 });
    await openWizard(page);
    await toStep(page, 4);
    await pcNote(page, 'Ready: PC sound runs through Auravindle Desktop, and apps hear your mix as Auravindle Mic.');
    assert.deepEqual([await page.textContent('#su-pc'), await page.isDisabled('#su-pc')], ['Ready', true]);
    const answered = page.waitForResponse((r) => r.url().endsWith('/ipc/set_autostart'));
    await page.click('#su-auto');
    await answered;
    assert.deepEqual(calls('set_autostart'), [{ on: false }]);
  });

suite.test('an opening check that answers after the button was pressed keeps what the button did', {
  storage: { 'vw.mode': 'advanced' },
  beforeLoad: async (page) => {
    suite.host.setWorld(onCables({ fail: { set_default: 'no default for you' } }));
    // Only the wizard's own check is held; the test waits for start-up's call to be answered first.
    page.holdCheck = false;
    await page.route('**/ipc/default_status', async (route) => {
      if (!page.holdCheck) return route.continue();
      page.holdCheck = false;
      await new Promise((resolve) => { page.releaseCheck = resolve; });
      return route.continue();
    });
  },
}, async ({ page, answered, answeredOnce }) => {
  await page.waitForFunction(() => vwCables.length === 2, null, { polling: 20 });
  // Start-up asks once the cables are known, but a busy machine may send that call later still:
  // held, it would leave the wizard's own check free to make the step ready first.
  await answeredOnce('default_status');
  page.holdCheck = true;
  await openWizard(page);
  await toStep(page, 4);
  await page.click('#su-pc');
  await page.waitForFunction((t) => $('#su-pc-note')?.textContent.startsWith(t), DRIVER_NOTE, { polling: 20 });
  const failed = await page.textContent('#su-pc-note');
  page.releaseCheck();
  await answered('default_status');
  assert.equal(await page.textContent('#su-pc-note'), failed);
  assert.equal(await page.textContent('#su-pc'), 'Make Auravindle my sound device');
});

// ---- Cables, shortcuts, accessibility ------------------------------------------------------------------
suite.test('the cables step connects the VB-Cable', on(world(), { storage: { 'vw.session': MIC_AND_SPEAKERS } }), async ({ page }) => {
  await recordToasts(page);
  await openWizard(page);
  await toStep(page, 3);
  const row = () => page.textContent('.su-cables li');
  assert.equal(await row(), 'VB-Audio Virtual Cable Not connected yet');
  await page.click('#su-cables');
  // One pair fills one slot: In 6 records from the cable.
  await toastShown(page, 'Connected 1 virtual cable end.');
  assert.equal(await row(), 'VB-Audio Virtual Cable Connected');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'su-cables');
  await page.click('#su-cables');
  await toastShown(page, 'All virtual cables are already connected.');
  assert.deepEqual(await page.evaluate(() => [preset.inputs[5], preset.outputs[5]]), [VB_OUT, null]);
});

suite.test('the microphone goes to B1 when asked and B1 has a device; the choice lasts the page life', on(world(), {
  storage: { 'vw.session': session({ ...MIC_AND_SPEAKERS_PARTS, outputs: { 0: 'Speakers', 5: 'Headset' }, busMeta: { 0: { kind: 'device' }, 5: { kind: 'device' } } }) },
}), async ({ page, calls, answered }) => {
  await openWizard(page);
  await toStep(page, 3);
  await page.check('#su-b1');
  await closed({ page, answered }, () => page.click('#setup button[value="skip"]'));
  assert.equal(calls('set_graph').at(-1).graph.strips[0].routes[5], true, 'In 1 is sent to B1');
  await page.evaluate(() => { preset.graph.strips[0].routes[5] = false; });
  await openWizard(page);
  await toStep(page, 3);
  assert.equal(await page.isChecked('#su-b1'), true);
});

suite.test('the volume keys switch is refused while a shortcut uses a volume key', on(world(), {
  storage: { 'vw.hotkeys': { enabled: false, volKeys: false, volTarget: 'bus-2', binds: [{ target: 'bus-0', action: 'up', accel: 'AudioVolumeUp' }] } },
}), async ({ page, calls }) => {
  await recordToasts(page);
  await openWizard(page);
  await toStep(page, 6);
  await page.click('#su-vol');
  await toastShown(page, 'One of your shortcuts uses a volume key. Change it in Settings first.');
  assert.equal(await page.isChecked('#su-vol'), false);
  assert.deepEqual(await page.evaluate(() => [hk.volKeys, hk.enabled, hk.volTarget]), [false, false, 'bus-2']);
  assert.deepEqual(calls('set_hotkeys'), []);
  // Without that shortcut the switch turns the shortcuts on too.
  await page.evaluate(() => { hk.binds = []; });
  await page.click('#su-vol');
  await page.waitForFunction(() => hk.volKeys && hk.enabled, null, { polling: 20 });
  assert.deepEqual([await page.isChecked('#su-hk'), await page.evaluate(() => hk.volTarget)], [true, 'bus-0']);
});

suite.test('every step takes the focus to its heading, which names the dialog', on(world()), async ({ page }) => {
  await openWizard(page);
  const seen = [];
  for (let k = 0; k < 8; k += 1) {
    seen.push(await page.evaluate(() => {
      const dialog = $('#setup');
      const named = document.getElementById(dialog.getAttribute('aria-labelledby'))?.textContent;
      return [document.activeElement.id, named, $('#su-back').disabled, $('#su-count').textContent,
        $$('#su-dots li').map((li) => li.className || '-').join(' ')];
    }));
    if (k < 7) await page.click('#su-next');
  }
  assert.deepEqual(seen.map((s) => s[1]), ['Welcome', 'Microphone', 'Speakers or headphones', 'Virtual cables',
    "Make Auravindle your PC's sound device", 'Network and phone', 'Shortcuts', 'Done']);
  assert.ok(seen.every((s) => s[0] === 'su-h'), JSON.stringify(seen));
  assert.deepEqual(seen.map((s) => s[2]), [true, false, false, false, false, false, false, false]);
  assert.deepEqual(seen[2].slice(3), ['Step 3 of 8', 'done done now - - - - -']);
  assert.equal(await page.getAttribute('#su-dots', 'aria-hidden'), 'true');
  // Back returns, focusing the heading again.
  await page.click('#su-back');
  assert.deepEqual([await heading(page), await page.evaluate(() => document.activeElement.id)], ['Shortcuts', 'su-h']);
  // A click on the backdrop does not close the wizard.
  await page.mouse.click(2, 2);
  assert.equal(await page.evaluate(() => $('#setup').open), true);
});

suite.test('the theme step stores and applies the choice', on(world()), async ({ page }) => {
  await openWizard(page);
  assert.equal(await page.isChecked('input[name="su-theme"][value="system"]'), true);
  await page.check('input[name="su-theme"][value="light"]');
  assert.deepEqual(await page.evaluate(() => [store.get('vw.theme', null), document.documentElement.dataset.theme]), ['light', 'light']);
  await page.check('input[name="su-theme"][value="system"]');
  assert.equal(await page.evaluate(() => localStorage.getItem('vw.theme')), 'null');
});

// A tray toggle during the microphone test starts the real engine: leaving the step must not
// stop it.
suite.test('a tray toggle mid-test, then Next: no stop, and audio stays on', on(world(), {
  storage: { 'vw.session': MIC_AND_SPEAKERS },
}), async ({ page, host, commands, answered }) => {
  await openWizard(page);
  await next(page);
  await page.click('#su-test');
  await page.waitForFunction(() => $('#su-test')?.textContent === 'Stop test', null, { polling: 20 });
  const posted = await fetch(`${host.url}/test/event`, {
    method: 'POST', headers: { 'X-Token': host.token }, body: JSON.stringify({ kind: 'tray', action: 'toggle' }),
  });
  // A test host that cannot queue events yet: the page does what the tray item asks.
  if (posted.status === 404) await page.evaluate(() => toggleEngine());
  else assert.equal(posted.status, 204);
  await page.waitForFunction(() => $('#state-text').textContent.startsWith('Running'), null, { polling: 20 });
  await page.click('#su-next');
  await closed({ page, answered }, () => page.click('#setup button[value="skip"]'));
  assert.deepEqual(commands.filter((c) => c.name === 'stop'), []);
  assert.equal(await page.textContent('#state-text'), 'Running · 48 kHz');
  assert.equal(await page.evaluate(() => running), true);
});

// The wizard reads the cables before it shows; Settings opened meanwhile must not stay open
// under it, with the wizard's heading taking the focus from whatever the user was doing there.
let heldCables;
suite.test('Settings opened while the wizard reads the cables give way to it when it shows', {
  storage: FIRST_RUN,
  beforeLoad: async (page) => { heldCables = await holdCalls(page, 'cables'); },
}, async ({ page }) => {
  const call = await heldCables.next();
  await page.click('header [data-open=hotkeys]');
  assert.equal(await page.evaluate(() => $('#hotkeys').open && !$('#setup').open), true);
  call.pass();
  await opened(page);
  assert.deepEqual(await page.evaluate(() => [$('#hotkeys').open, document.activeElement.id]), [false, 'su-h']);
});

