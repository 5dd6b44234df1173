// The phone page in Chromium, served by the phone remote itself: vindle-testhost runs on the
// simulated system, remote_start starts the remote there, and the page is opened on 127.0.0.1 at
// the port the remote really listens on (the world's remote_bound_port) with the link's code.
// Any page error or unhandled rejection fails the test.

import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { setTimeout as sleep } from 'node:timers/promises';

import { Host, Problems, launchBrowser } from './harness.mjs';

const CODE = '00112233445566778899aabbccddeeff';
const EVIL_NAME = '<img src=x onerror="window.__pwned=1">';
const WORLD = {
  local_ipv4: '192.0.2.7',
  playback_devices: [{ id: 'spk', name: 'Speakers' }],
  sessions: [
    { endpoint: 'spk', pid: 1234, image: '/usr/bin/vlc', volume: 0.5, muted: false, peak: 0.25 },
    { endpoint: 'spk', pid: 77, image: `/opt/${EVIL_NAME}`, volume: 1, muted: true, peak: 0 },
  ],
  media: [{ id: 'music', title: 'Song', artist: 'Band', playing: true }],
  current_media: 'music',
};
const MIXER = {
  running: true,
  strips: [
    { i: 0, name: 'In 1', label: 'Mic', db: -6, mute: false, level: 0.5 },
    { i: 2, name: 'In 3', label: 'In 3', db: 0, mute: true, level: 0 },
  ],
  buses: [{ i: 0, name: 'A1', label: 'Speakers', db: -60, mute: false, level: 1 }],
};
const START = new Date('2030-01-01T08:00:00Z').getTime();

let browser;
let host;

before(async () => {
  [browser, host] = await Promise.all([launchBrowser(), Host.start({ world: WORLD })]);
});

after(async () => {
  await browser?.close();
  await host?.stop();
});

// Counts the page's requests to the remote's API and keeps the actions it posts.
function watchApi(page) {
  const api = { pending: 0, polls: 0, actions: [] };
  const onApi = (request, fn) => new URL(request.url()).pathname.startsWith('/api/') && fn();
  page.on('request', (r) => onApi(r, () => {
    api.pending += 1;
    if (r.method() === 'POST') api.actions.push(r.postDataJSON());
    else api.polls += 1;
  }));
  for (const done of ['requestfinished', 'requestfailed']) page.on(done, (r) => onApi(r, () => { api.pending -= 1; }));
  return api;
}

// Waits until the page's requests are answered and it has handled the answers: a request of
// the test's own from the page (the page itself, outside the API) comes back after them, or
// fails as theirs do once the remote is stopped.
async function settle({ page, api }) {
  for (let k = 0; k < 400 && api.pending > 0; k += 1) await sleep(5);
  await page.evaluate(() => fetch('/', { cache: 'no-store' }).then((reply) => reply.text(), () => ''));
}

// A fresh remote (and mixer snapshot) and the phone page on it. With clock, time is Playwright's
// fake clock: it flows while the page loads and is then paused, to be moved with step().
async function openPhone({ code = CODE, path, clock = false } = {}) {
  await host.invoke('publish_state', { state: MIXER });
  await host.invoke('remote_start', { port: 0, token: CODE });
  const origin = `http://127.0.0.1:${host.world().remote_bound_port}`;
  const context = await browser.newContext();
  const page = await context.newPage();
  const problems = new Problems(page, origin);
  await page.addInitScript(() => {
    window.__problems = [];
    window.addEventListener('unhandledrejection', (e) => window.__problems.push(`unhandled rejection: ${e.reason}`));
  });
  const api = watchApi(page);
  if (clock) await page.clock.install({ time: START });
  await page.goto(`${origin}${path ?? `/?t=${code}`}`);
  const session = { page, context, problems, api, origin };
  session.step = async (ms) => {
    await page.clock.runFor(ms);
    await settle(session);
  };
  return session;
}

async function close({ context, problems }, expectedFailures) {
  // Chromium logs each failed request itself; a test that expects them takes them.
  if (expectedFailures) await problems.take(expectedFailures);
  assert.deepEqual(await problems.all(), [], 'the page reported problems');
  await context.close();
}

const connection = (page) => page.textContent('#conn-text');
const waitForConnection = (page, text) => page.waitForFunction((t) => document.getElementById('conn-text').textContent === t, text);
const texts = (page, selector) => page.$$eval(selector, (all) => all.map((e) => e.textContent));
const sliderValue = (page, id) => page.$eval(`#${id}`, (s) => Number(s.value));

// Moves a slider as a finger does: input events while it moves, a change event when let go.
function slide(page, id, values, { letGo = true, focus = true } = {}) {
  return page.$eval(`#${id}`, (slider, [values, letGo, focus]) => {
    if (focus) slider.focus();
    for (const value of values) {
      slider.value = String(value);
      slider.dispatchEvent(new Event('input', { bubbles: true }));
    }
    if (letGo) slider.dispatchEvent(new Event('change', { bubbles: true }));
  }, [values, letGo, focus]);
}

async function eventually(check, what) {
  for (const end = Date.now() + 30_000; Date.now() < end;) {
    const value = await check();
    if (value) return value;
    await sleep(10);
  }
  assert.fail(`${what} did not happen`);
}

test('the page connects and draws the mixer, what plays and the apps', async () => {
  const phone = await openPhone();
  const { page } = phone;
  await waitForConnection(page, 'Connected');
  assert.equal(await page.isHidden('#lost'), true);

  assert.deepEqual(await texts(page, '#inputs .name'), ['In 1', 'In 3']);
  assert.deepEqual(await texts(page, '#inputs .tag'), ['Mic']);  // a label equal to the name shows no tag
  assert.deepEqual(await texts(page, '#inputs .value'), ['−6.0 dB', '0.0 dB']);
  assert.deepEqual(await texts(page, '#outputs .value'), ['−∞ dB']);
  assert.equal(await page.getAttribute('#m-strip2', 'aria-pressed'), 'true');
  assert.equal(await page.getAttribute('#s-strip0', 'aria-label'), null);
  assert.equal(await page.textContent('label[for="s-strip0"]'), 'In 1 volume');
  assert.equal(await page.getAttribute('#m-strip0', 'aria-label'), 'Mute In 1');
  assert.equal(await page.getAttribute('#power', 'aria-pressed'), 'true');
  assert.equal(await page.textContent('#power-title'), 'Audio is on');

  assert.deepEqual(await texts(page, '#apps .tag'), ['Music']);
  assert.deepEqual(await texts(page, '#apps .value'), ['50%', '100%']);
  const level = (id) => page.$eval(`#${id}`, (e) => Number(e.style.getPropertyValue('--level')));
  assert.ok(Math.abs(await level('l-a1234') - (20 * Math.log10(0.25) + 60) / 63) < 1e-9);
  assert.equal(await level('l-a77'), 0);
  assert.equal(await level('l-bus0'), 1);

  assert.equal(await page.textContent('#t-m0'), 'Song');
  assert.equal(await page.textContent('#r-m0'), 'Band');
  assert.equal(await page.textContent('#p-m0'), 'Music');
  assert.equal(await page.getAttribute('#bplay_pause-m0', 'aria-label'), 'Pause');
  await close(phone);
});

test('a name that looks like markup is shown as text', async () => {
  const phone = await openPhone();
  const { page } = phone;
  await waitForConnection(page, 'Connected');
  assert.equal((await texts(page, '#apps .name'))[1], EVIL_NAME);
  assert.equal(await page.getAttribute('#m-a77', 'aria-label'), `Mute ${EVIL_NAME}`);
  assert.equal(await page.$('#apps img'), null);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  await close(phone);
});

test('a strip slider sends strip_gain, which poll_events then answers', async () => {
  const phone = await openPhone();
  const { page } = phone;
  await waitForConnection(page, 'Connected');
  await host.invoke('poll_events');
  await slide(page, 's-strip0', [-12]);
  assert.equal(await page.textContent('#v-strip0'), '−12.0 dB');
  const events = await eventually(async () => {
    const got = await host.invoke('poll_events');
    return got.length > 0 && got;
  }, 'a remote event');
  assert.deepEqual(events[0], { action: { type: 'strip_gain', i: 0, db: -12 }, kind: 'remote' });
  await close(phone);
});

test('app and media controls reach the system', async () => {
  const phone = await openPhone();
  const { page } = phone;
  await waitForConnection(page, 'Connected');
  await slide(page, 's-a1234', [30]);
  await eventually(() => Math.abs(host.world().sessions[0].volume - 0.3) < 1e-6, 'the volume change');
  await page.click('#m-a1234');
  await eventually(() => host.world().sessions[0].muted === true, 'the mute');
  await page.click('#bnext-m0');
  await eventually(() => host.world().media_commands.some((c) => c.id === 'music' && c.cmd === 'next'), 'the next command');
  await close(phone);
});

test('a wrong code locks the page for good; no code at all locks it before any request', async () => {
  const phone = await openPhone({ code: 'f'.repeat(32), clock: true });
  const { page, api } = phone;
  await waitForConnection(page, 'Not allowed');
  assert.equal(await page.isVisible('#locked'), true);
  assert.equal(await page.isHidden('#main'), true);
  assert.equal(await page.textContent('#locked h2'), 'This link no longer works');
  await settle(phone);
  const sent = api.polls + api.actions.length;
  await phone.step(5000);
  assert.equal(api.polls + api.actions.length, sent);
  await close(phone, /status of 401/);

  const bare = await openPhone({ path: '/' });
  await waitForConnection(bare.page, 'Not allowed');
  assert.equal(bare.api.polls, 0);
  await close(bare);
});

test('a code stored from an earlier visit opens the page without one', async () => {
  const phone = await openPhone();
  await waitForConnection(phone.page, 'Connected');
  await phone.page.goto(`${phone.origin}/`);
  await waitForConnection(phone.page, 'Connected');
  await close(phone);
});

test('a stopped remote shows "Disconnected, retrying" after the second failed poll', async () => {
  const phone = await openPhone({ clock: true });
  const { page, api } = phone;
  await waitForConnection(page, 'Connected');
  await page.clock.pauseAt(START + 60_000);
  await settle(phone);
  await host.invoke('remote_stop');
  await phone.step(500);
  assert.equal(await connection(page), 'Connected');
  await phone.step(500);
  assert.equal(await connection(page), 'Disconnected, retrying');
  assert.equal(await page.isVisible('#lost'), true);
  const polls = api.polls;
  await phone.step(500);
  assert.equal(api.polls, polls + 1);  // it goes on polling
  await close(phone, /ERR_CONNECTION_REFUSED/);
});

test('levels go out at most every 80 ms, and server values wait while a control is fresh', async () => {
  const phone = await openPhone({ clock: true });
  const { page, api } = phone;
  await waitForConnection(page, 'Connected');
  await page.clock.pauseAt(START + 60_000);
  await settle(phone);

  // Three movements at one moment send one level; 80 ms later the next; letting go sends the last.
  await slide(page, 's-strip0', [-20, -21, -22], { letGo: false });
  await settle(phone);
  assert.deepEqual(api.actions.map((a) => a.db), [-20]);
  await page.clock.runFor(80);
  await slide(page, 's-strip0', [-23]);
  await settle(phone);
  assert.deepEqual(api.actions.map((a) => a.db), [-20, -23, -23]);

  // Held under the finger (focused) it ignores the server's -6 dB until 4 s after the last move.
  for (let k = 0; k < 7; k += 1) await phone.step(500);
  assert.equal(await sliderValue(page, 's-strip0'), -23);
  for (let k = 0; k < 2; k += 1) await phone.step(500);
  assert.equal(await sliderValue(page, 's-strip0'), -6);

  // Let go (no focus), it waits 1.5 s.
  await page.focus('#power');
  await slide(page, 's-strip2', [-30], { focus: false });
  await phone.step(500);
  await phone.step(500);
  assert.equal(await sliderValue(page, 's-strip2'), -30);
  assert.equal(await page.textContent('#v-strip2'), '−30.0 dB');
  await phone.step(500);
  await phone.step(500);
  assert.equal(await sliderValue(page, 's-strip2'), 0);

  // A Mute button keeps its new state for 1.5 s, then shows the server's again.
  await page.click('#m-strip0');
  assert.equal(await page.getAttribute('#m-strip0', 'aria-pressed'), 'true');
  await phone.step(500);
  await phone.step(500);
  assert.equal(await page.getAttribute('#m-strip0', 'aria-pressed'), 'true');
  await phone.step(500);
  await phone.step(500);
  assert.equal(await page.getAttribute('#m-strip0', 'aria-pressed'), 'false');
  await close(phone);
});
