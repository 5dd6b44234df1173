// The event loop on the simulated machine: events queued through the test host's /test/event,
// as the tray, a global shortcut or a phone would queue them, carried out by the page's own loop.

import assert from 'node:assert/strict';

import { pageSuite } from './harness.mjs';

const suite = pageSuite({
  world: { media: [{ id: 'Player', title: 'Song', artist: 'Band', playing: false }], current_media: 'Player' },
});

async function push(host, event) {
  const response = await fetch(`${host.url}/test/event`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', 'X-Token': host.token },
    body: JSON.stringify(event),
  });
  assert.equal(response.status, 204, await response.text());
}

const remote = (action) => ({ kind: 'remote', action });
const gainOf = (page, kind, i) => page.evaluate(([k, n]) => (k === 'strip' ? preset.graph.strips : preset.graph.buses)[n].gain, [kind, i]);
const toast = (page, text) => page.locator('#toasts .toast', { hasText: text }).waitFor();

// Holds the page's next poll_events until release(): the events pushed meanwhile come in one answer.
// One route per page stays for the page's life: dropping a route while the next poll is caught
// by a new one would let the browser pass that poll on by itself.
const gates = new WeakMap();
async function holdPoll(page) {
  let release;
  const gate = new Promise((resolve) => { release = resolve; });
  let held;
  const reached = new Promise((resolve) => { held = resolve; });
  const first = !gates.has(page);
  gates.set(page, { gate, held });
  if (first) {
    await page.route('**/ipc/poll_events', async (route) => {
      const hold = gates.get(page);
      gates.set(page, null);
      if (hold) {
        hold.held();
        await hold.gate;
      }
      await route.continue().catch((error) => { if (!page.isClosed()) throw error; });
    });
  }
  await reached;
  return release;
}

// Pushes these events so that the page gets them in one answer, followed by a marker that sets
// In 8 to a level of its own; resolves once the marker has been carried out.
let marks = 0;
async function pushBatch(page, host, events) {
  marks += 1;
  const db = -1 - (marks % 50);
  const release = await holdPoll(page);
  for (const event of events) await push(host, event);
  await push(host, remote({ type: 'strip_gain', i: 7, db }));
  release();
  await page.waitForFunction((g) => Math.abs(preset.graph.strips[7].gain - g) < 1e-9, 10 ** (db / 20));
}

const START_DB = -3;
const REMOTE_GAINS = [
  { what: 'db -60 is silence', action: { type: 'strip_gain', i: 2, db: -60 }, gain: 0 },
  { what: 'db -75 is silence', action: { type: 'strip_gain', i: 2, db: -75 }, gain: 0 },
  { what: 'db 20 stops at +12 dB', action: { type: 'strip_gain', i: 2, db: 20 }, gain: 10 ** 0.6 },
  { what: 'db 0 is unity', action: { type: 'strip_gain', i: 2, db: 0 }, gain: 1 },
  { what: 'a third piece of the type is not looked at', action: { type: 'strip_gain_extra', i: 2, db: -6 }, gain: 10 ** (-6 / 20) },
  { what: 'index 8', action: { type: 'strip_gain', i: 8, db: -6 } },
  { what: 'index -1', action: { type: 'strip_gain', i: -1, db: -6 } },
  { what: 'index 1.5', action: { type: 'strip_gain', i: 1.5, db: -6 } },
  { what: 'index "1"', action: { type: 'strip_gain', i: '1', db: -6 } },
  { what: 'index "2"', action: { type: 'strip_gain', i: '2', db: -6 } },
  { what: 'db "6"', action: { type: 'strip_gain', i: 2, db: '6' } },
  { what: 'no db', action: { type: 'strip_gain', i: 2 } },
  { what: 'Strip_gain', action: { type: 'Strip_gain', i: 2, db: -6 } },
  { what: 'strip-gain', action: { type: 'strip-gain', i: 2, db: -6 } },
  { what: 'no type', action: { i: 2, db: -6 } },
  { what: 'a type that is an object', action: { type: {}, i: 2, db: -6 } },
  { what: 'a type whose text cannot be made', action: { type: { toString: 1, valueOf: 1 }, i: 2, db: -6 } },
  { what: 'an action of 5', action: 5 },
  { what: 'an action of "x"', action: 'x' },
  { what: 'an action of null', action: null },
  { what: 'an action that is a list', action: [{ type: 'strip_gain', i: 2, db: -6 }] },
  { what: 'a mute on a gain type', action: { type: 'strip_gain', i: 2, on: true } },
];

suite.test('phone gain actions: each is checked member by member and later events of the batch still run',
  async ({ page, host }) => {
    for (const c of REMOTE_GAINS) {
      await pushBatch(page, host, [remote({ type: 'strip_gain', i: 2, db: START_DB }), remote(c.action)]);
      const gain = await gainOf(page, 'strip', 2);
      assert.ok(Math.abs(gain - (c.gain ?? 10 ** (START_DB / 20))) < 1e-12, `${c.what}: ${gain}`);
    }
    assert.equal(await page.evaluate(() => preset.graph.strips.filter((s, i) => i !== 2 && i !== 7 && s.gain !== 1).length), 0);
  });

suite.test('a phone gain reads on every copy of the channel and is saved with the session', async ({ page, host }) => {
  await push(host, remote({ type: 'strip_gain', i: 2, db: -12 }));
  await page.waitForFunction(() => document.getElementById('gs2').textContent === '\u221212.0 dB');
  assert.equal(await page.getAttribute('[data-gain="strip-2"]', 'aria-valuetext'), '\u221212.0 dB');
  // Start-up's own save may land first on a slow machine: wait for the one that carries the gain.
  await page.waitForFunction(() => {
    const stored = JSON.parse(localStorage.getItem('vw.session') ?? 'null');
    return Math.abs(stored?.graph.strips[2].gain - 10 ** (-12 / 20)) < 1e-12;
  });
  const saved = JSON.parse(await page.evaluate(() => localStorage.getItem('vw.session')));
  assert.ok(Math.abs(saved.graph.strips[2].gain - 10 ** (-12 / 20)) < 1e-12);
});

suite.test('phone mutes: set, already set, bus and strip; an already-set mute sends no graph', async ({ page, host, calls }) => {
  await pushBatch(page, host, [remote({ type: 'bus_mute', i: 0, on: true }), remote({ type: 'strip_mute', i: 4, on: true })]);
  assert.deepEqual(await page.evaluate(() => [preset.graph.buses[0].mute, preset.graph.strips[4].mute]), [true, true]);
  assert.equal(await page.getAttribute('[data-mute="bus-0"]', 'aria-pressed'), 'true');
  // Let every push of that batch finish before counting.
  await page.waitForFunction(() => !pushInFlight);
  const before = calls('set_graph').length;
  await pushBatch(page, host, [
    remote({ type: 'bus_mute', i: 0, on: true }), remote({ type: 'bus_mute', i: 0 }), remote({ type: 'bus_mute', i: 0, on: 'false' }),
  ]);
  await page.waitForFunction(() => !pushInFlight);
  assert.equal(calls('set_graph').length, before + 1, 'only the marker pushed the mix');
  assert.equal(await page.evaluate(() => preset.graph.buses[0].mute), true);
  await pushBatch(page, host, [remote({ type: 'bus_mute', i: 0, on: false }), remote({ type: 'strip_mute', i: 4, on: false })]);
  assert.deepEqual(await page.evaluate(() => [preset.graph.buses[0].mute, preset.graph.strips[4].mute]), [false, false]);
});

suite.test('audio on then off while stopped starts once; audio without on does nothing', async ({ page, host, calls }) => {
  await pushBatch(page, host, [remote({ type: 'audio' }), remote({ type: 'audio', on: 'yes' }), remote({ type: 'audio', on: false })]);
  assert.equal(calls('start').length, 0);
  const started = page.waitForResponse((r) => r.url().endsWith('/ipc/start'));
  await pushBatch(page, host, [remote({ type: 'audio', on: true }), remote({ type: 'audio', on: false })]);
  await started;
  await page.waitForFunction(() => running);
  await pushBatch(page, host, [remote({ type: 'audio', on: true })]);
  assert.equal(calls('start').length, 1);
  assert.equal(calls('stop').length, 0);
  const stopped = page.waitForResponse((r) => r.url().endsWith('/ipc/stop'));
  await pushBatch(page, host, [remote({ type: 'audio', on: false })]);
  await stopped;
  await page.waitForFunction(() => !running);
});

suite.test('a hotkey, a tray toggle and a phone action in one answer run in that order', {
  storage: { 'vw.hotkeys': { enabled: true, binds: [{ target: 'media', action: 'play_pause', accel: 'Ctrl+Alt+KeyP' }] } },
}, async ({ page, host, commands, answered }) => {
  const mark = commands.length;
  const release = await holdPoll(page);
  await push(host, { kind: 'hotkey', accel: 'Ctrl+Alt+KeyP' });
  await push(host, { kind: 'tray', action: 'toggle' });
  await push(host, remote({ type: 'strip_gain', i: 0, db: -6 }));
  release();
  await page.waitForFunction(() => running);
  await page.waitForFunction(() => Math.abs(preset.graph.strips[0].gain - 10 ** (-6 / 20)) < 1e-9);
  // The media command is not waited for by the page: the start may be answered before it.
  await answered('media_cmd');
  const names = commands.slice(mark).map((c) => c.name).filter((n) => ['media_cmd', 'start', 'set_graph'].includes(n));
  assert.deepEqual(names.slice(0, 3), ['media_cmd', 'start', 'set_graph']);
  assert.deepEqual(host.world().media_commands, [{ id: 'Player', cmd: 'play_pause' }]);
  await host.invoke('stop');
});

suite.test('a hotkey does nothing while shortcuts are off; events of unknown kinds do nothing', {
  storage: { 'vw.hotkeys': { enabled: false, binds: [{ target: 'strip-1', action: 'mute', accel: 'Ctrl+Alt+KeyM' }] } },
}, async ({ page, host, calls }) => {
  await pushBatch(page, host, [
    { kind: 'hotkey', accel: 'Ctrl+Alt+KeyM' }, { kind: 'hotkey', accel: 5 }, { kind: 'Tray', action: 'toggle' }, { action: 'toggle' },
  ]);
  assert.equal(await page.evaluate(() => preset.graph.strips[1].mute), false);
  assert.equal(calls('start').length, 0);
});

for (const action of ['restart', 'something-else']) {
  suite.test(`a tray "${action}" while stopped lists the devices again and says audio is off`, async ({ page, host, calls }) => {
    const listed = calls('devices').length;
    await push(host, { kind: 'tray', action });
    await toast(page, 'Device list refreshed. Turn audio on to start.');
    assert.equal(calls('devices').length, listed + 1);
    assert.equal(calls('start').length, 0);
  });
}

suite.test('a failed poll is dropped and the loop goes on', async ({ page, host }) => {
  await page.route('**/ipc/poll_events', (route) => route.fulfill({ status: 400, contentType: 'application/json', body: '"queue poisoned"' }), { times: 2 });
  await page.waitForResponse((r) => r.url().endsWith('/ipc/poll_events') && r.status() === 400);
  await push(host, remote({ type: 'bus_gain', i: 3, db: -20 }));
  await page.waitForFunction(() => Math.abs(preset.graph.buses[3].gain - 0.1) < 1e-9);
});
