// The PC's sound on the simulated machine: audio that starts by itself where the PC's sound runs
// through Auravindle or an update restarted it, the sound of an output (its monitor) never taken
// for a microphone and shown as what it is, and no input ever playing on the output it records,
// whichever way the route would come about.

import assert from 'node:assert/strict';

import { logToasts, pageSuite } from './harness.mjs';
import { DESKTOP_CABLE, MIC_CABLE, closeDlg, machine, menuItem, roles, session, strip, until } from './easy-fixtures.mjs';
import { ADVANCED, sentGraph, showAdvanced } from './mixer-fixtures.mjs';

// A monitor as the sound server lists it: a recording device that records a playback device.
const monitor = (of) => ({ id: `Monitor of ${of}`, name: `Monitor of ${of}`, monitor_of: of });
const base = (recording, defaultRecording) => ({
  ...machine({ apps: [] }),
  recording_devices: recording,
  playback_devices: ['Speakers', 'Headset'],
  defaults: { playback: roles('Speakers'), recording: roles(defaultRecording) },
});
// A PC without a microphone: the sound server records from the speakers' monitor by default.
const NO_MIC = base([monitor('Speakers'), monitor('Headset')], 'Monitor of Speakers');
// A PC with two microphones, the second its default.
const TWO_MICS = base([monitor('Speakers'), 'Headset Mic', 'USB Mic', monitor('Headset')], 'USB Mic');

const suite = pageSuite({ world: TWO_MICS });
const on = (world, options = {}) => ({
  beforeLoad: async (page) => {
    suite.host.setWorld(world);
    await logToasts(page);
  },
  ...options,
});
const FIRST_RUN = { 'vw.welcomed': null };
const LOOP = 'Sound of Speakers can\'t play on Speakers: it records what Speakers plays, so the sound would feed back and build up.';
const BROKEN = 'Sound of Speakers doesn\'t play on Speakers: it records what Speakers plays, so the sound would feed back and build up.';

const toastLog = (page) => page.evaluate(() => window.__toastLog.map((t) => t.message));
const toastSaid = (page, message) => page.waitForFunction((m) => window.__toastLog.some((t) => t.message === m), message, { polling: 20 });
const micOptions = (page) => page.$$eval('#su-mic option', (options) => options.map((o) => [o.value, o.textContent, o.selected]));
const wizardAt = async (page, step) => {
  await page.waitForFunction(() => $('#setup').open && $('#su-h'), null, { polling: 20 });
  while (await page.evaluate(() => suStep) < step) await page.click('#su-next');
};
// The stored session with In 1 on the speakers' monitor and A1 on the speakers.
const MONITOR_ON_IN1 = (routes = []) => session({
  inputs: { 0: 'Monitor of Speakers' },
  outputs: { 0: 'Speakers', 1: 'Headset' },
  strips: { 0: strip(routes) },
  stripMeta: { 0: { kind: 'device' } },
  busMeta: { 0: { kind: 'device' }, 1: { kind: 'device' } },
});

suite.test('a PC without a microphone: none is found, the outputs\' sound comes last as what it is, and Skip makes no loop',
  on(NO_MIC, { storage: FIRST_RUN }), async ({ page, calls }) => {
    await wizardAt(page, 1);
    assert.deepEqual(await micOptions(page), [
      ['', 'No microphone found', true], ['Monitor of Speakers', 'Sound of Speakers', false],
      ['Monitor of Headset', 'Sound of Headset', false]]);
    await page.click('#setup button[value="skip"]');
    await page.waitForFunction(() => !$('#setup').open, null, { polling: 20 });
    await sentGraph(calls, () => true);
    assert.deepEqual(await page.evaluate(() => [preset.inputs[0], preset.outputs[0]]), [null, 'Speakers']);
    await page.evaluate(() => setMode('advanced'));
    await page.click('#go');
    await page.waitForFunction(() => running, null, { polling: 20 });
    const started = calls('start').at(-1).preset;
    assert.equal(started.inputs.filter(Boolean).length, 0);
    assert.equal(started.graph.strips.some((s) => s.routes.some(Boolean)), false);
  });

suite.test('a PC with two microphones: the wizard starts from the PC\'s own and lists the real ones first',
  on(TWO_MICS, { storage: FIRST_RUN }), async ({ page }) => {
    await wizardAt(page, 1);
    assert.deepEqual(await micOptions(page), [
      ['', 'No microphone', false], ['Headset Mic', 'Headset Mic', false], ['USB Mic', 'USB Mic', true],
      ['Monitor of Speakers', 'Sound of Speakers', false], ['Monitor of Headset', 'Sound of Headset', false]]);
    assert.equal(await page.$('#setup .note'), null);
  });

suite.test('a first run takes the PC\'s default recording device only when it is a microphone', on(TWO_MICS), async ({ page }) => {
  const rows = [];
  for (const [what, recording, expected] of [
    ['a microphone', 'Headset Mic', 'Headset Mic'],
    ['the speakers\' monitor', 'Monitor of Speakers', null],
    ['no default', null, null],
  ]) {
    suite.host.setWorld({ defaults: { playback: roles('Speakers'), recording: recording ? roles(recording) : {} } });
    rows.push([what, await page.evaluate(async () => {
      preset.inputs[0] = null;
      store.set('vw.welcomed', false);
      await openSetup();
      const chosen = preset.inputs[0];
      $('#setup').close();
      await new Promise((resolve) => setTimeout(resolve, 0));
      return chosen;
    })]);
    assert.deepEqual(rows.at(-1), [what, expected]);
  }
});

suite.test('the sound of the speakers chosen as the microphone: the wizard says why it never plays there, and none is made',
  on(TWO_MICS, { storage: FIRST_RUN }), async ({ page, calls }) => {
    await wizardAt(page, 1);
    await page.selectOption('#su-mic', 'Monitor of Speakers');
    await page.waitForSelector('#setup .note');
    assert.equal(await page.textContent('#setup .note'), 'Sound of Speakers is what Speakers plays, not a microphone: '
      + 'it never plays on Speakers, or the sound would feed back and build up.');
    await wizardAt(page, 7);
    await page.click('#su-start');
    await page.click('#su-next');
    await page.waitForFunction(() => running, null, { polling: 20 });
    await toastSaid(page, BROKEN);
    const started = calls('start').at(-1).preset;
    assert.deepEqual([started.inputs[0], started.outputs[0], started.graph.strips[0].routes[0]], ['Monitor of Speakers', 'Speakers', false]);
    assert.equal(calls('set_graph').some((c) => c.graph.strips[0].routes[0]), false);
  });

suite.test('the console refuses the route, and a device choice that would make one turns it off, saying why',
  on(TWO_MICS, { storage: { ...ADVANCED, 'vw.session': MONITOR_ON_IN1([1]) } }), async ({ page, calls }) => {
    await showAdvanced(page);
    const pushes = calls('set_graph').length;
    await page.click('#strips [data-rt="0-0"]');
    await toastSaid(page, LOOP);
    assert.equal(await page.getAttribute('#strips [data-rt="0-0"]', 'aria-pressed'), 'false');
    await page.evaluate(() => showView('routing'));
    await page.click('#matrix [data-rt="0-0"]');
    assert.equal(await page.getAttribute('#matrix [data-rt="0-0"]', 'aria-pressed'), 'false');
    assert.equal((await toastLog(page)).filter((m) => m === LOOP).length, 2);
    assert.equal(calls('set_graph').length, pushes);
    // In 1 plays on the headset; choosing the headset's own sound for it ends that route.
    await page.evaluate(() => showView('mixer'));
    await page.selectOption('#dev-in-0', 'Monitor of Headset');
    await sentGraph(calls, (g) => !g.strips[0].routes[1]);
    await toastSaid(page, 'Sound of Headset doesn\'t play on Headset: it records what Headset plays, so the sound would feed back and build up.');
    await until(page, () => $('#matrix [data-rt="0-1"]').getAttribute('aria-pressed') === 'false');
  });

suite.test('the easy view lists the outputs\' sound last and offers no route into the output an input records',
  on(TWO_MICS, { storage: { 'vw.session': MONITOR_ON_IN1() } }), async ({ page }) => {
    await menuItem(page, 'strip-0', 'Plays on…');
    const chips = () => page.$$eval('#e-dlg-body [data-rt]', (c) => c.map((x) => [x.textContent, x.disabled, x.title]));
    assert.deepEqual(await chips(), [['Speakers', true, LOOP], ['Headset', false, '']]);
    await closeDlg(page);
    await page.evaluate(() => { addInputDlg(); });
    await page.click('#e-dlg [data-act="in-device"]');
    assert.deepEqual(await page.$$eval('#e-dlg-body .tile b', (b) => b.map((x) => x.textContent)),
      ['Headset Mic', 'USB Mic', 'Sound of Headset']);
  });

suite.test('a session stored with a loop plays without it and says so', on(TWO_MICS, { storage: { 'vw.session': MONITOR_ON_IN1([0, 1]) } }),
  async ({ page, calls }) => {
    await toastSaid(page, BROKEN);
    const graph = await sentGraph(calls, () => true);
    assert.deepEqual(graph.strips[0].routes.slice(0, 2), [false, true]);
    // And the session is stored so.
    await page.waitForFunction(() => JSON.parse(localStorage.getItem('vw.session')).graph.strips[0].routes[0] === false,
      null, { polling: 20 });
    assert.equal(await page.evaluate(() => JSON.parse(localStorage.getItem('vw.session')).graph.strips[0].routes[1]), true);
  });

// The session the PC's sound runs through: desktop audio on the speakers.
const THROUGH_AURAVINDLE = session({
  inputs: { 5: DESKTOP_CABLE.capture },
  outputs: { 0: 'Speakers', 5: MIC_CABLE.playback },
  strips: { 5: strip([0]) },
  stripMeta: { 5: { kind: 'desktop', name: 'Desktop audio' } },
  busMeta: { 0: { kind: 'device' }, 5: { kind: 'apps', name: 'To apps' } },
});
// Marks the page once its start-up has decided whether audio starts by itself.
const watchStartUp = (page) => page.addInitScript(() => {
  document.addEventListener('DOMContentLoaded', () => {
    const decide = window.startWithThePc;
    window.startWithThePc = async (status) => {
      await decide(status);
      window.__decided = true;
    };
  });
});
const cabled = (defaults) => machine({ apps: [], cables: [DESKTOP_CABLE, MIC_CABLE], defaults });

for (const [what, world, storage, starts] of [
  ['the PC plays through Auravindle', cabled({ playback: DESKTOP_CABLE.playback, recording: 'Mic (USB)' }), {}, true],
  ['apps record from Auravindle', cabled({ playback: 'Speakers', recording: MIC_CABLE.capture }), {}, true],
  ['the PC plays on its own devices', cabled({ playback: 'Speakers', recording: 'Mic (USB)' }), {}, false],
  ['an update restarted it with audio on', cabled({ playback: 'Speakers', recording: 'Mic (USB)' }), { 'vw.resume': true }, true],
]) {
  suite.test(`at start-up, audio ${starts ? 'starts with the stored session' : 'stays off'} when ${what}`, {
    beforeLoad: async (page) => {
      suite.host.setWorld(world);
      await watchStartUp(page);
    },
    storage: { 'vw.session': THROUGH_AURAVINDLE, ...storage },
  }, async ({ page, calls }) => {
    await page.waitForFunction(() => window.__decided, null, { polling: 20 });
    if (starts) {
      assert.equal(await page.textContent('#state-text'), 'Running · 48 kHz');
      const started = calls('start')[0].preset;
      assert.deepEqual([started.inputs[5], started.outputs[0], started.graph.strips[5].routes[0]], [DESKTOP_CABLE.capture, 'Speakers', true]);
    } else {
      assert.equal(calls('start').length, 0);
      assert.equal(await page.textContent('#state-text'), 'Stopped');
    }
    assert.equal(await page.evaluate(() => localStorage.getItem('vw.resume')), storage['vw.resume'] ? 'null' : null);
  });
}
