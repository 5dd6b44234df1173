// The phone remote dialog on the simulated machine: starting and stopping the server with one
// access code, new links, the port field, the status line, and the mixer snapshot the page
// publishes, read back from the server itself on loopback.

import assert from 'node:assert/strict';
import { isDeepStrictEqual } from 'node:util';

import { PNG } from 'pngjs';

import { pageSuite, waitFor } from './harness.mjs';
import { keepScreenshot, near, pixel, restingScreenshot } from './pixels.mjs';

const suite = pageSuite({ world: { local_ipv4: '192.0.2.7', recording_devices: ['Mic (USB)'], playback_devices: ['Speakers'] } });
const LINK = /^http:\/\/192\.0\.2\.7:(\d+)\/\?t=([0-9a-f]{32})$/;
const toast = (page, text) => page.locator('#toasts .toast', { hasText: text }).first().waitFor();

// The log of requests hears of a request a moment after the page has its answer, so a check of
// what was sent waits until the log holds at least `count` calls of the command.
async function sent(calls, name, count) {
  await waitFor(() => calls(name).length >= count, `${count} ${name} calls`);
  return calls(name);
}

async function openRemote(page) {
  await page.click('header [data-open="remote"]');
  await page.locator('#remote[open]').waitFor();
}

// Turns the switch to `on` and waits until the dialog shows the server's state.
async function switchRemote(page, on) {
  await page.click('#rm-on');
  await page.waitForFunction((want) => remoteInfo.running === want && document.querySelector('#rm-on').checked === want, on);
}

// Types a port and leaves the field, as a user does: the field's own change event follows.
async function typePort(page, value) {
  await page.fill('#rm-port', value);
  await page.locator('#rm-port').blur();
}

const shownLink = (page) => page.textContent('#rm-url');
const stored = (page) => page.evaluate(() => JSON.parse(localStorage.getItem('vw.remote')));

suite.test('one code across off and on and a reload; New link makes another', async ({ page, calls }) => {
  await openRemote(page);
  assert.equal(await page.inputValue('#rm-port'), '8686');
  assert.equal(await page.isChecked('#rm-on'), false);
  assert.equal(await page.isHidden('#rm-live'), true);
  assert.deepEqual(calls('remote_start'), [], 'the remote stays off at load with nothing stored');

  await switchRemote(page, true);
  const first = await shownLink(page);
  const [, port, code] = first.match(LINK);
  assert.equal(port, '8686');
  assert.match(await page.innerHTML('#rm-qr'), /^<svg[\s>]/);
  assert.equal(await page.textContent('#rm-clients'), 'Waiting for a phone to connect…');
  assert.deepEqual((await sent(calls, 'remote_start', 1))[0], { port: 8686, bind: '', token: null });

  await switchRemote(page, false);
  assert.equal(await page.isHidden('#rm-live'), true);
  assert.deepEqual(await stored(page), { enabled: false, port: 8686, token: code });
  await switchRemote(page, true);
  assert.equal(await shownLink(page), first);
  assert.equal((await sent(calls, 'remote_start', 2)).at(-1).token, code);

  await page.click('#rm-new');
  await toast(page, 'New link made. Phones and PCs with the old link must add it again.');
  const renewed = await shownLink(page);
  const [, , code2] = renewed.match(LINK);
  assert.notEqual(code2, code);
  assert.equal((await sent(calls, 'remote_start', 3)).at(-1).token, null);
  assert.deepEqual(await stored(page), { enabled: true, port: 8686, token: code2 });

  // Stored as on, the remote starts again at load with the same code.
  const before = calls('remote_start').length;
  await page.reload();
  await page.waitForFunction(() => remoteInfo.running);
  assert.equal((await sent(calls, 'remote_start', before + 1))[before].token, code2);
  await openRemote(page);
  assert.equal(await shownLink(page), renewed);
  await switchRemote(page, false);
});

suite.test('the port field refuses 80 and 70000 and restarts a running server on a good port', async ({ page, calls }) => {
  await openRemote(page);
  await switchRemote(page, true);
  const [, , code] = (await shownLink(page)).match(LINK);
  const starts = calls('remote_start').length;
  for (const bad of ['80', '70000', '1023.5']) {
    await typePort(page, bad);
    assert.equal(await page.textContent('#rm-port-err'), 'Use a port from 1024 to 65535.', bad);
    assert.equal(await page.getAttribute('#rm-port', 'aria-invalid'), 'true', bad);
  }
  assert.equal(calls('remote_start').length, starts, 'a refused port restarts nothing');
  assert.equal((await stored(page)).port, 8686);
  assert.match(await shownLink(page), /:8686\//);

  await typePort(page, '9000');
  await page.waitForFunction(() => remoteInfo.url.includes(':9000/'));
  assert.equal(await page.textContent('#rm-port-err'), '');
  assert.equal(await page.getAttribute('#rm-port', 'aria-invalid'), 'false');
  assert.deepEqual((await shownLink(page)).match(LINK).slice(1), ['9000', code]);
  assert.equal((await stored(page)).port, 9000);
  await switchRemote(page, false);

  // Stopped, a new port is only kept for the next start. (The good port restarted the server once.)
  const now = (await sent(calls, 'remote_start', starts + 1)).length;
  await typePort(page, '8686');
  await page.waitForFunction(() => JSON.parse(localStorage.getItem('vw.remote')).port === 8686);
  assert.equal(calls('remote_start').length, now);
});

suite.test('a port typed and the switch clicked off at once leave the remote off', async ({ page, host, calls, answered }) => {
  await openRemote(page);
  await switchRemote(page, true);
  const stops = calls('remote_stop').length;
  await page.fill('#rm-port', '9100');
  // The click takes the focus from the field: its change (a restart) comes first, then the switch.
  await page.click('#rm-on');
  await waitFor(() => calls('remote_stop').length >= stops + 2, 'both stops');
  await answered('remote_start');
  await answered('remote_stop');
  assert.equal(await page.isChecked('#rm-on'), false);
  assert.deepEqual(await page.evaluate(() => [remoteInfo.running, remote.enabled]), [false, false]);
  const { enabled, port } = await stored(page);
  assert.deepEqual([enabled, port], [false, 9100]);
  assert.equal(host.world().remote_bound_port, null, 'the server is stopped');
});

suite.test('a taken port says why, unticks the switch and is not tried again at the next load', async ({ page, host, calls }) => {
  host.setWorld({ busy_ports: [8686] });
  try {
    await openRemote(page);
    await page.click('#rm-on');
    await toast(page, 'Phone remote: cannot listen on port 8686 (another app may use it)');
    await page.waitForFunction(() => !document.querySelector('#rm-on').checked);
    assert.equal((await stored(page)).enabled, false);
    // At load the start-up asks for the adapters just before it would start the remote.
    const started = page.waitForResponse((r) => r.url().endsWith('/ipc/adapters'));
    await page.reload();
    await started;
    assert.equal(calls('remote_start').length, 1);
  } finally {
    host.setWorld({ busy_ports: [] });
  }
});

suite.test('a status answer that left before the switch went off does not turn it back on', async ({ page, calls }) => {
  await openRemote(page);
  await switchRemote(page, true);
  const before = { running: true, url: await shownLink(page), qr_svg: '<svg></svg>', clients: 0 };
  let release;
  const gate = new Promise((resolve) => { release = resolve; });
  let caught;
  const reached = new Promise((resolve) => { caught = resolve; });
  // The next status poll (within 2 s) is held, then answered as the running server would have.
  await page.route('**/ipc/remote_status', async (route) => {
    caught();
    await gate;
    await route.fulfill({ json: before }).catch((error) => { if (!page.isClosed()) throw error; });
  });
  await reached;
  await switchRemote(page, false);
  const answered = page.waitForResponse((r) => r.url().endsWith('/ipc/remote_status'));
  release();
  await (await answered).finished();
  await page.evaluate(() => invoke('app_version', {}));
  assert.equal(await page.isChecked('#rm-on'), false);
  assert.equal(await page.isHidden('#rm-live'), true);

  // Off, a new port is kept for the next start and starts nothing now.
  const starts = calls('remote_start').length;
  await typePort(page, '9000');
  await page.waitForFunction(() => JSON.parse(localStorage.getItem('vw.remote')).port === 9000);
  await page.evaluate(() => invoke('app_version', {}));
  assert.equal(calls('remote_start').length, starts);
});

suite.test('a link the page cannot read stops the server it came from; the link is only ever text', async ({ page, calls }) => {
  const answers = [
    { running: true, url: 'not a link', qr_svg: '<svg></svg>', clients: 0 },
    { running: true, url: 'http://192.0.2.7:8686/', qr_svg: '<svg></svg>', clients: 0 },
  ];
  let next = 0;
  await page.route('**/ipc/remote_start', (route) => route.fulfill({ json: answers[next++] }));
  await openRemote(page);
  for (const answer of answers) {
    const stops = calls('remote_stop').length;
    await page.click('#rm-on');
    await toast(page, `Phone remote: the link it made can't be read (${answer.url})`);
    await page.waitForFunction(() => !document.querySelector('#rm-on').checked && remoteInfo.running === false);
    // The page sent it before the toast; the log of requests may take a moment longer.
    assert.equal((await sent(calls, 'remote_stop', stops + 1)).length, stops + 1, `remote_stop after ${answer.url}`);
    assert.deepEqual(await stored(page), { enabled: false, port: 8686, token: null });
  }

  // Markup in a link stays text: only the native QR drawing goes in as markup.
  await page.unroute('**/ipc/remote_start');
  const evil = 'http://192.0.2.7:8686/?t=<img src=x onerror="window.__pwned=1">';
  // The status poll answers as that server would, or its next round would draw the real one.
  const evilServer = (url) => /\/ipc\/remote_(start|status)$/.test(url.pathname);
  await page.route(evilServer, (route) => route.fulfill({ json: { running: true, url: evil, qr_svg: '<svg id="native-qr"></svg>', clients: 2 } }));
  await switchRemote(page, true);
  assert.equal(await shownLink(page), evil);
  assert.equal(await page.locator('#remote img').count(), 0);
  assert.equal(await page.locator('#rm-qr svg#native-qr').count(), 1);
  assert.equal(await page.textContent('#rm-clients'), '2 phones connected');
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  // Off before the route goes: a status round answered by the real host (no server) would untick
  // the switch first, and the click would then turn it on.
  await switchRemote(page, false);
  await page.unroute(evilServer);
});

suite.test('a phone reading the state counts as connected, and the state is the page\'s snapshot', {
  reducedMotion: 'reduce',
  storage: {
    'vw.theme': 'dark',
    'vw.session': {
      inputs: ['Mic (USB)', null, null, null, null, null, null, null],
      outputs: ['Speakers', null, null, null, null, null, null, null],
      strip_meta: [{}, {}, { kind: 'desktop', name: 'Desktop audio' }, {}, {}, {}, {}, {}],
      vban_out: [{ bus: 6, to: '192.168.1.20:6980', name: 'Out', format: 'int16', channels: 2 }],
    },
  },
}, async ({ page, host, calls }) => {
  await page.evaluate(() => {
    preset.graph.strips[0].gain = 0.5;
    preset.graph.strips[2].mute = true;
    preset.graph.buses[0].gain = 0;
  });
  await openRemote(page);
  await switchRemote(page, true);
  assert.equal(await page.getAttribute('#rm-clients', 'role'), 'status');
  const [, , code] = (await shownLink(page)).match(LINK);
  const { remote_bound_port: bound } = host.world();
  // The page publishes within 250 ms of the start; until then the server serves the last snapshot
  // it got, which an earlier page of this host may have sent.
  const want = {
    running: false,
    strips: [
      { i: 0, label: 'In 1', name: 'Mic (USB)', db: -6, mute: false, level: 0 },
      { i: 2, label: 'In 3', name: 'Desktop audio', db: 0, mute: true, level: 0 },
    ],
    buses: [
      { i: 0, label: 'A1', name: 'Speakers', db: -60, mute: false, level: 0 },
      { i: 6, label: 'B2', name: '192.168.1.20:6980', db: 0, mute: false, level: 0 },
    ],
    names: {
      strips: ['Mic (USB)', 'In 2', 'Desktop audio', 'In 4', 'In 5', 'In 6', 'In 7', 'In 8'],
      buses: ['Speakers', 'A2', 'A3', 'A4', 'A5', 'B1', '192.168.1.20:6980', 'B3'],
    },
  };
  let state;
  for (let look = 0; look < 600 && !isDeepStrictEqual(state?.mixer, want); ++look) {
    if (look) await new Promise((resolve) => setTimeout(resolve, 50));
    const reply = await fetch(`http://127.0.0.1:${bound}/api/state`, { headers: { 'X-Token': code } });
    state = await reply.json();
  }
  assert.deepEqual(state.mixer, want);
  // The members in their order, as the page sends them (the server keeps its own order).
  const body = (await sent(calls, 'publish_state', 1)).at(-1).state;
  assert.deepEqual(Object.keys(body), ['running', 'strips', 'buses', 'names']);
  assert.deepEqual(Object.keys(body.strips[0]), ['i', 'label', 'name', 'db', 'mute', 'level']);
  assert.deepEqual(Object.keys(body.names), ['strips', 'buses']);
  // That read was a phone: the status poll (every 2 s) says so.
  await page.locator('#rm-clients', { hasText: '1 phone connected' }).waitFor({ timeout: 30_000 });
  assert.equal(await page.textContent('#rm-clients'), '1 phone connected');
  // The running dialog as drawn (with reduced motion, no fade is still running): the QR code sits
  // on white in the dark theme too, with dark modules on it.
  keepScreenshot('remote-dialog.png', await restingScreenshot(page));
  const qr = PNG.sync.read(await page.locator('#rm-qr').screenshot());
  near(pixel(qr, 4, 4), [255, 255, 255], 'the QR code\'s margin');
  let dark = 0;
  for (let at = 0; at < qr.data.length; at += 4) dark += qr.data[at] < 60 ? 1 : 0;
  assert.ok(dark > qr.width * qr.height * 0.2, `${dark} dark pixels of ${qr.width * qr.height}`);
  await switchRemote(page, false);
});

suite.test('dbOf turns a gain into tenths of a decibel, -60 for silence', async ({ page }) => {
  const table = [[0, -60], [-1, -60], [1, 0], [0.5, -6], [2, 6], [10 ** (12 / 20), 12], [0.001, -60], [0.0001, -80], [1.0116, 0.1]];
  const out = await page.evaluate((gains) => gains.map((g) => dbOf(g)), table.map(([g]) => g));
  assert.deepEqual(out, table.map(([, db]) => db));
});
