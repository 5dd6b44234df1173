// The network view on the simulated machine: the stream checks, adding and removing streams,
// the refused port and jitter values, the statistics drawing, and real VBAN on loopback with
// tools/vban_peer.py as the other computer.

import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createSocket } from 'node:dgram';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

import { pageSuite, waitFor } from './harness.mjs';
import { fence } from './mixer-fixtures.mjs';

const PEER = join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'tools', 'vban_peer.py');
const suite = pageSuite({
  world: { recording_devices: ['Mic (USB)'], playback_devices: ['Speakers'], tones: { 'Mic (USB)': 0.25 }, local_ipv4: '127.0.0.1' },
});
const ADVANCED = { 'vw.mode': 'advanced', 'vw.view': 'network' };
// The advanced views show in advanced mode. Until the easy view applies the stored mode at load,
// the tests set the page's mode attribute themselves.
const advancedAtLoad = (page) => page.addInitScript(() => addEventListener('DOMContentLoaded', () => {
  document.body.dataset.mode = 'advanced';
}));
const toast = (page, text) => page.locator('#toasts .toast', { hasText: text }).waitFor();
const settle = (page, ms = 50) => page.evaluate((t) => new Promise((resolve) => setTimeout(resolve, t)), ms);

// A UDP port on loopback that nothing holds at the moment.
async function freePort() {
  const socket = createSocket('udp4');
  await new Promise((resolve) => socket.bind(0, '127.0.0.1', resolve));
  const { port } = socket.address();
  await new Promise((resolve) => socket.close(resolve));
  return port;
}

// Runs vban_peer.py; resolves with its JSON report (listen) once it ends.
function vbanPeer(args) {
  const child = spawn('python3', [PEER, ...args], { stdio: ['ignore', 'pipe', 'inherit'] });
  let out = '';
  child.stdout.on('data', (chunk) => { out += chunk; });
  // A peer stopped by the test (a signal) is no failure.
  const ended = new Promise((resolve, reject) => child.on('exit', (code, signal) => (code === 0 || signal
    ? resolve(out) : reject(new Error(`vban_peer ${args[0]} ended with ${code}`)))));
  return { child, report: ended.then((text) => (text.trim() ? JSON.parse(text) : null)) };
}

// Resolves once a datagram arrives on the port: the sender is up (a busy machine may take a
// while to start Python).
async function firstDatagram(port) {
  const socket = createSocket('udp4');
  await new Promise((resolve) => socket.bind(port, '127.0.0.1', resolve));
  await new Promise((resolve) => socket.once('message', resolve));
  await new Promise((resolve) => socket.close(resolve));
}

suite.test('the page checks a destination and a sender by their form', async ({ page }) => {
  const out = await page.evaluate(() => ['192.168.1.20:6980', '[fe80::1]:6980', 'pc.local:6980', '192.168.1.20', '192.168.1.20:', '[]:6980', ' 10.0.0.1:1']
    .map((to) => [to, outIssue({ to })]));
  const bad = 'Use ip:port, for example 192.168.1.20:6980.';
  assert.deepEqual(out, [['192.168.1.20:6980', ''], ['[fe80::1]:6980', ''], ['pc.local:6980', bad], ['192.168.1.20', bad],
    ['192.168.1.20:', bad], ['[]:6980', bad], [' 10.0.0.1:1', bad]]);
  const senders = await page.evaluate(() => ['', 'cafe', '10.0.0.7', 'FE80::1', 'pc-1', 'host name']
    .map((from) => inIssue({ strip: 5, from }, 0)));
  const refused = 'Sender must be an IP address, or empty for any.';
  assert.deepEqual(senders, ['', '', '', '', refused, refused]);
});

suite.test('new incoming streams take In 6, 7, 8, then In 1; the same strip twice is flagged on both',
  { storage: ADVANCED, beforeLoad: advancedAtLoad }, async ({ page }) => {
    assert.equal(await page.isHidden('#net-count'), true);
    assert.match(await page.textContent('#net-in'), /No incoming streams/);
    for (let n = 0; n < 4; ++n) await page.click('#add-in');
    assert.deepEqual(await page.evaluate(() => preset.vban_in.map((s) => s.strip)), [5, 6, 7, 0]);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'ni3-name');
    assert.equal(await page.textContent('#net-count'), '4');
    assert.equal(await page.textContent('#ni0-strip option[selected]'), 'In 6');

    await page.selectOption('#ni1-strip', '5');
    await toast(page, 'Fix the highlighted stream setting first; audio keeps its previous settings until then.');
    for (const k of [0, 1]) {
      await page.locator(`#ni${k}-issue`, { hasText: 'Another stream already feeds In 6.' }).waitFor();
      assert.equal(await page.getAttribute(`#ni${k}-issue`, 'role'), 'alert');
      assert.equal(await page.getAttribute(`#ni${k}-strip`, 'aria-invalid'), 'true');
      assert.equal(await page.getAttribute(`#ni${k}-strip`, 'aria-describedby'), `ni${k}-issue`);
    }
    const unlabelled = await page.$$eval('#view-network input, #view-network select',
      (fields) => fields.filter((f) => !f.labels?.length && !f.getAttribute('aria-label')).map((f) => f.id));
    assert.deepEqual(unlabelled, []);
  });

suite.test('with a device on every strip a new stream plays on In 8 and says so', {
  storage: { ...ADVANCED, 'vw.session': { inputs: Array(8).fill('Mic (USB)') } }, beforeLoad: advancedAtLoad,
}, async ({ page }) => {
  await page.click('#add-in');
  assert.equal(await page.evaluate(() => preset.vban_in[0].strip), 7);
  assert.equal(await page.textContent('#ni0-issue'), 'In 8 already has a device. Pick an empty input.');
  assert.match(await page.textContent('#ni0-strip option[value="7"]'), /^In 8 \(has a device\)$/);
});

suite.test('ports and jitters out of range are refused at the field: no start, and the session stays readable',
  { storage: ADVANCED, beforeLoad: advancedAtLoad }, async ({ page, calls, host }) => {
    await page.click('#add-in');
    await page.evaluate(() => start());
    const starts = calls('start').length;
    const cases = [['port', '70000', 'Port must be 1 to 65535.'], ['port', '-1', 'Port must be 1 to 65535.'],
      ['port', '1.5', 'Port must be 1 to 65535.'], ['port', '', 'Port must be 1 to 65535.'],
      ['jitter_ms', '201', 'Jitter must be 0 to 200 ms.'], ['jitter_ms', '2.5', 'Jitter must be 0 to 200 ms.']];
    for (const [field, typed, message] of cases) {
      await page.fill(`#ni0-${field}`, typed);
      await page.press(`#ni0-${field}`, 'Tab');
      await page.locator(`#ni0-${field}-err`, { hasText: message }).waitFor();
      assert.equal(await page.getAttribute(`#ni0-${field}`, 'aria-invalid'), 'true', typed);
      assert.equal(await page.getAttribute(`#ni0-${field}-err`, 'role'), 'alert');
      assert.equal(await page.inputValue(`#ni0-${field}`), typed);
    }
    // A refused value restarts nothing: the field's change handler would have sent the start
    // before it drew the message, and the fence answers after every earlier request was seen.
    await fence(page);
    assert.equal(calls('start').length, starts);
    const session = await page.evaluate(() => JSON.parse(localStorage.getItem('vw.session')));
    assert.deepEqual([session.vban_in[0].port, session.vban_in[0].jitter_ms], [6980, 20]);
    await host.invoke('normalize', { preset: session });

    // An empty jitter is 0 and is applied; a good port clears its message.
    await page.fill('#ni0-jitter_ms', '');
    await page.press('#ni0-jitter_ms', 'Tab');
    await page.fill('#ni0-port', '7001');
    await page.press('#ni0-port', 'Tab');
    await waitFor(() => calls('start').length >= starts + 2);
    assert.deepEqual(calls('start').slice(starts).map((a) => [a.preset.vban_in[0].port, a.preset.vban_in[0].jitter_ms]),
      [[6980, 0], [7001, 0]]);
    // The fields are drawn again after the start; wait for that drawing.
    await page.waitForFunction(() => !document.querySelector('#view-network [aria-invalid]'));
    await page.evaluate(() => stop());
  });

suite.test('the pills and statistics lines follow the status in place', { storage: ADVANCED, beforeLoad: advancedAtLoad }, async ({ page }) => {
  const lines = await page.evaluate(() => {
    preset.vban_in.push({ strip: 5, port: 6980, name: 'Desk', from: '', jitter_ms: 20, enabled: true });
    preset.vban_out.push({ bus: 5, strip: null, to: '127.0.0.1:6990', name: 'Out', format: 'int16', channels: 2, enabled: true },
      { bus: 0, strip: null, to: '127.0.0.1:6991', name: 'Off', format: 'int16', channels: 2, enabled: false });
    renderNetwork();
    const card = document.querySelector('[data-stream="in-0"]');
    const base = { packets: 10, lost: 1, late: 2, jitter_ms: 1.234, buffer_ms: 19.6, peak: 0, channels: 2, format: 'int24', peer: '10.0.0.9', rate: 44100, error: '' };
    const seen = [];
    const realNow = Date.now;
    const at = (t, stats) => {
      Date.now = () => t;
      drawNet(stats);
      Date.now = realNow;
      seen.push(['in-0', 'out-0', 'out-1'].map((key) => [document.getElementById(`ns-${key}`).textContent,
        document.getElementById(`ns-${key}`).dataset.s, document.getElementById(`nx-${key}`).textContent]));
    };
    at(1000, [{ ...base, dir: 'in', index: 0, state: 'live', bytes: 1000 }, { ...base, dir: 'out', index: 0, state: 'waiting', bytes: 0, peer: '', channels: 0 }]);
    at(2000, [{ ...base, dir: 'in', index: 0, state: 'rate', bytes: 251000 }, { ...base, dir: 'out', index: 0, state: 'error', bytes: 64000, error: 'network unreachable' }]);
    at(2500, [{ ...base, dir: 'in', index: 0, state: 'timeout', bytes: 100 }, { ...base, dir: 'out', index: 0, state: 'odd', bytes: 192000 },
      { ...base, dir: 'out', index: 1, state: 'live', bytes: 5 }]);
    return { seen, same: card === document.querySelector('[data-stream="in-0"]') };
  });
  assert.equal(lines.same, true, 'the card was not rebuilt');
  assert.deepEqual(lines.seen, [
    [['Live', 'live', '0 kb/s · 10 pkts · 1 lost · 2 late · jitter 1.23 ms · buffer 20 msfrom 10.0.0.92 ch int24'],
      ['Waiting for audio', 'waiting', '0 kb/s · 10 pkts · 1 lost'], ['Turned off', 'waiting', '']],
    [['Wrong sample rate (44100 Hz)', 'rate', '2.00 Mb/s · 10 pkts · 1 lost · 2 late · jitter 1.23 ms · buffer 20 msfrom 10.0.0.92 ch int24'],
      ['Send failed', 'error', '512 kb/s · 10 pkts · 1 lost' + 'network unreachable'], ['Turned off', 'waiting', '']],
    [['No audio (timed out)', 'timeout', '0 kb/s · 10 pkts · 1 lost · 2 late · jitter 1.23 ms · buffer 20 msfrom 10.0.0.92 ch int24'],
      ['odd', 'odd', '2.05 Mb/s · 10 pkts · 1 lost'], ['Live', 'live', '0 kb/s · 10 pkts · 1 lost']],
  ]);
});

suite.test('a sender found by the scan is listed and added; a busy port says so', { storage: ADVANCED, beforeLoad: advancedAtLoad }, async ({ page }) => {
  const port = await freePort();
  const peer = vbanPeer(['send', '--port', String(port), '--name', 'Desk', '--format', 'int16', '--channels', '2', '--rate', '48000', '--seconds', '30']);
  try {
    await firstDatagram(port);
    await page.fill('#scan-port', String(port));
    // Read in the same task as the click: a loaded machine may finish the scan before a later look.
    assert.equal(await page.evaluate(() => { $('#scan').click(); return $('#scan').textContent; }), 'Listening…');
    await page.locator('#heard .row', { hasText: 'Desk' }).waitFor();
    assert.equal(await page.textContent('#scan'), 'Find incoming streams');
    assert.equal(await page.textContent('#heard .row .muted'), `127.0.0.1 → :${port} · 48 kHz · 2 ch int16`);
    await page.click('#heard [data-heard="0"]');
    assert.equal(await page.textContent('#heard .row > span.muted'), 'Added');
    assert.deepEqual(await page.evaluate(() => preset.vban_in.map(({ port: p, name, from }) => [p, name, from])), [[port, 'Desk', '127.0.0.1']]);
  } finally {
    peer.child.kill();
  }

  const holder = createSocket('udp4');
  await new Promise((resolve) => holder.bind(0, '0.0.0.0', resolve));
  const busy = holder.address().port;
  try {
    await page.fill('#scan-port', String(busy));
    await page.click('#scan');
    await page.locator('#heard p', { hasText: `Port ${busy} is busy: ` }).waitFor();
  } finally {
    holder.close();
  }
});

suite.test('while the engine listens on the port the scan shows what it heard, else the busy note with the session remark',
  { storage: ADVANCED, beforeLoad: advancedAtLoad }, async ({ page }) => {
    const port = await freePort();
    await page.evaluate((p) => {
      preset.vban_in.push({ strip: 5, port: p, name: '', from: '', jitter_ms: 20, enabled: true });
      return start();
    }, port);
    await page.fill('#scan-port', String(port));
    await page.click('#scan');
    await page.locator('#heard p', { hasText: `Port ${port} is busy (this session may be using it; its streams appear here as they arrive): ` }).waitFor();

    const peer = vbanPeer(['send', '--port', String(port), '--name', 'Desk', '--seconds', '30']);
    try {
      const heardDesk = () => page.evaluate(() => invoke('status', {}).then((s) => s.heard.some((h) => h.name === 'Desk')));
      for (let look = 0; !(await heardDesk()); ++look) {
        assert.ok(look < 150, 'the engine never heard the sender');
        await settle(page, 200);
      }
      await page.click('#scan');
      await page.locator('#heard .row', { hasText: 'Desk' }).waitFor();
      assert.equal(await page.textContent('#heard .row > span.muted'), 'Added');
      await page.locator('#ns-in-0', { hasText: 'Live' }).waitFor();
    } finally {
      peer.child.kill();
      await page.evaluate(() => stop());
    }
  });

suite.test('an outgoing stream to a listening peer goes live; after a restart its bitrate reads 0 once',
  { storage: ADVANCED, beforeLoad: advancedAtLoad }, async ({ page }) => {
    const port = await freePort();
    await page.evaluate(() => { preset.inputs[0] = 'Mic (USB)'; preset.graph.strips[0].routes[5] = true; });
    await page.click('#add-out');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'no0-to');
    await page.fill('#no0-to', `127.0.0.1:${port}`);
    await page.press('#no0-to', 'Tab');
    await page.evaluate(() => start());
    await page.locator('#ns-out-0', { hasText: 'Live' }).waitFor();
    // Listening starts once the stream is live, so a slow start of Python cannot miss it.
    const listener = vbanPeer(['listen', '--port', String(port), '--seconds', '2']);
    const packets = async () => Number((await page.textContent('#nx-out-0')).match(/(\d+) pkts/)[1]);
    const first = await packets();
    await page.waitForFunction((n) => Number(document.querySelector('#nx-out-0').textContent.match(/(\d+) pkts/)[1]) > n, first);
    assert.match(await page.textContent('#nx-out-0'), /^([1-9]\d* kb|\d\.\d\d Mb)\/s/);

    // One entry per status poll drawn once the restart has answered: the bitrate it showed. The
    // count before the restart is made lower than any the new engine reports, as on a machine
    // where the first engine ran only a moment, and no poll is drawn while the restart runs: the
    // first rate must not be taken from that count.
    await page.evaluate(async () => {
      window.rates = null;
      const draw = drawNet;
      drawNet = (stats) => {  // eslint-disable-line no-global-assign
        if (!window.rates) return;
        draw(stats);
        const main = document.querySelector('#nx-out-0 > span:nth-child(2)');
        if (main && stats.some((n) => n.dir === 'out' && n.index === 0)) window.rates.push(main.textContent.split(' · ')[0]);
      };
      lastNet.set('out-0', [0, Date.now() - 1000]);
      await start();
      window.rates = [];
    });
    const rates = await (await page.waitForFunction(() => window.rates.length >= 2 && window.rates.slice(0, 2))).jsonValue();
    assert.equal(rates[0], '0 kb/s');
    assert.notEqual(rates[1], '0 kb/s');
    const report = await listener.report;
    assert.ok(report.streams.some((s) => s.name === 'Auravindle' && s.packets > 0), JSON.stringify(report));
    await page.evaluate(() => stop());
  });

// The page's clock stands still, so the Undo offer waits for the test however busy the machine is.
suite.test('removing a stream restarts without it, and Undo puts it back at its place', { storage: ADVANCED, beforeLoad: advancedAtLoad, clock: true }, async ({ page, calls }) => {
  await page.evaluate(() => {
    preset.vban_out.push(...['A', 'B', 'C'].map((name, i) => ({ bus: i, strip: null, to: `127.0.0.1:${7000 + i}`, name, format: 'int16', channels: 2, enabled: true })));
    renderAll();
    return start();
  });
  const before = calls('start').length;
  await page.click('[data-del="out-1"]');
  await toast(page, 'Removed outgoing stream B');
  await page.locator('#toasts .toast', { hasText: 'Removed outgoing stream B' }).getByRole('button', { name: 'Undo' }).click();
  await waitFor(() => calls('start').length >= before + 2);
  const sent = calls('start').slice(before).map((a) => a.preset.vban_out.map((s) => s.name));
  assert.deepEqual(sent, [['A', 'C'], ['A', 'B', 'C']]);
  assert.equal(await page.textContent('#net-count'), '3');
  await page.evaluate(() => stop());
});

suite.test('Copy address copies this PC\'s address', { storage: ADVANCED, beforeLoad: advancedAtLoad }, async ({ page, context }) => {
  await context.grantPermissions(['clipboard-read', 'clipboard-write']);
  await page.locator('#my-ip', { hasText: '127.0.0.1' }).waitFor();
  await page.click('#copy-ip');
  await toast(page, 'Address copied');
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), '127.0.0.1');
});
