// Answers that come back in another order than the page asked for them, as on a busy machine:
// every view that asks the same question again keeps the newest answer, and drops one asked
// before a change the page made itself.

import assert from 'node:assert/strict';

import { holdCalls, pageSuite, waitFor } from './harness.mjs';
import { DESKTOP_CABLE, machine } from './easy-fixtures.mjs';

const suite = pageSuite({ world: machine({ cables: [DESKTOP_CABLE] }) });

const defaults = (playback) => ({ playback, recording: 'Mic (USB)', saved_playback: true, saved_recording: false });
const meters = (level) => ({ strips: [level, 0, 0, 0, 0, 0, 0, 0], buses: Array(8).fill(0) });
const status = (ip) => ({ running: false, rate: 48000, local_ip: ip, host_name: 'desk', net: { ins: [], outs: [] }, heard: [] });
const player = (title) => [{ id: 'player', app: 'Music', title, artist: '', playing: true }];

// Each question: the command, how the page asks it (an expression run in the page, not awaited),
// an answer asked first and one asked later, and what the page shows of the answer it took (an
// expression).
const QUESTIONS = [
  { command: 'default_status', ask: 'pollDefaults(true)', older: defaults('Speakers'), newer: defaults('Headset'),
    shows: 'defSt?.playback', newest: 'Headset' },
  { command: 'default_status', ask: 'loadPcSound()', older: defaults('Speakers'), newer: defaults('Headset'),
    shows: 'pcSound.st?.playback', newest: 'Headset', what: 'the settings pane' },
  { command: 'apps', ask: 'readApps()', older: [], newer: [{ pid: 7, name: 'Game', exe: 'game', volume: 1, muted: false, peak: 0, device: null, music: false }],
    shows: 'apps.map((a) => a.name).join()', newest: 'Game' },
  { command: 'devices', ask: 'loadDevices().catch(() => {})', older: { inputs: ['Old mic'], outputs: [] }, newer: { inputs: ['New mic'], outputs: [] },
    shows: 'devices.inputs.join()', newest: 'New mic' },
  { command: 'status', ask: 'statusLoop()', older: status('127.0.0.9'), newer: status('127.0.0.5'),
    shows: "$('#my-ip').textContent", newest: '127.0.0.5' },
  { command: 'media', ask: 'mediaLoop()', older: player('Old song'), newer: player('New song'),
    shows: "$('#media-title').textContent", newest: 'New song' },
  // The meters' level follows the loudest answer it takes: the older, louder one must not show.
  { command: 'meters', ask: 'meterLoop()', older: meters(1), newer: meters(0.25),
    shows: 'shown[0] === 0 ? "silent" : shown[0] < levelFrac(0.9) ? "quiet" : "loud"', newest: 'quiet' },
  { command: 'pc_call', ask: "(pcCtl ??= { url: 'http://127.0.0.1:9/?t=code', name: 'Desk' }, pcRefresh())",
    older: { mixer: { strips: ['old'] } }, newer: { mixer: { strips: ['new'] } }, shows: 'pcCtl.mixer?.strips.join()', newest: 'new',
    what: 'another PC' },
];

for (const q of QUESTIONS) {
  suite.test(`${q.what ?? q.command}: an answer that comes after a newer one is dropped`, { clock: true },
    async ({ page, idle }) => {
      // The page's timers stand still (a fake clock): only the two questions below are asked.
      await idle();
      const held = await holdCalls(page, q.command);
      await page.evaluate(`void (${q.ask})`);
      const first = await held.next();
      await page.evaluate(`void (${q.ask})`);
      const second = await held.next();
      await second.answer(q.newer);
      // Polled from here: the page's policy refuses a string predicate of its own.
      await waitFor(async () => String(await page.evaluate(q.shows)) === q.newest, `${q.shows} to be ${q.newest}`);
      await first.answer(q.older);
      await idle();
      assert.equal(String(await page.evaluate(q.shows)), q.newest);
    });
}

// A change the page made itself is newer than an answer asked before it.
const CHANGES = [
  { what: 'a default the page has just set', command: 'default_status', ask: 'pollDefaults(true)',
    change: `knownDefault('playback', '${DESKTOP_CABLE.playback}')`, older: defaults('Speakers'),
    shows: 'defSt?.playback', kept: DESKTOP_CABLE.playback },
  { what: 'the engine stopped', command: 'meters', ask: 'meterLoop()', change: 'stop()', older: meters(1),
    shows: 'shown[0]', kept: '0' },
  { what: 'the engine stopped', command: 'status', ask: 'statusLoop()', change: 'stop()', older: status('127.0.0.9'),
    shows: "$('#my-ip').textContent === '127.0.0.9'", kept: 'false' },
];

for (const c of CHANGES) {
  suite.test(`${c.command}: an answer asked before ${c.what} is dropped`, { clock: true }, async ({ page, idle }) => {
    await idle();
    const held = await holdCalls(page, c.command);
    await page.evaluate(`void (${c.ask})`);
    const old = await held.next();
    await page.evaluate(c.change);
    await old.answer(c.older);
    await idle();
    assert.equal(String(await page.evaluate(c.shows)), c.kept);
  });
}

// The walk-through that met it first: desktop audio just added, a poll from before still out.
suite.test('the desktop card does not warn about the default it has just replaced', {
  storage: { 'vw.session': { strip_meta: [{}, {}, {}, {}, {}, { kind: 'desktop', name: 'Desktop audio' }, {}, {}],
    inputs: [null, null, null, null, null, DESKTOP_CABLE.capture, null, null], outputs: ['Speakers', null, null, null, null, null, null, null] } },
  clock: true,
}, async ({ page, idle }) => {
  await idle();
  await page.waitForSelector('[data-ch="strip-5"] .ec-warn');
  const held = await holdCalls(page, 'default_status');
  await page.evaluate(() => { pollDefaults(true); });
  const old = await held.next();
  await page.evaluate((device) => { knownDefault('playback', device); renderEasy(); }, DESKTOP_CABLE.playback);
  await page.waitForSelector('[data-ch="strip-5"] .ec-warn', { state: 'detached' });
  await old.answer(defaults('Speakers'));
  await idle();
  assert.equal(await page.locator('.ec-warn').count(), 0);
});
