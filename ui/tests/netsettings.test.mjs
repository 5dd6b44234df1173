// The network settings on the simulated machine: the stream name, the adapter list and a change
// of adapter, the firewall banner wherever it stands, and LAN discovery's results and one-click
// streams.

import assert from 'node:assert/strict';

import { pageSuite } from './harness.mjs';

const EVIL = '<img src=x onerror="window.__pwned=1">';
const WORLD = {
  local_ipv4: '192.0.2.9',
  recording_devices: ['Mic (USB)'],
  playback_devices: ['Speakers'],
  adapters: [{ name: 'Ethernet', ip: '192.0.2.7' }, { name: 'Wi-Fi', ip: '192.0.2.8' }],
  peers: [
    { app: 'Auravindle', name: EVIL, ip: '192.168.1.20', vban_port: 6980, version: '0.1.1' },
    { app: 'Auravindle', name: 'Studio', ip: '192.168.1.21', vban_port: 6980, version: '0.1.1' },
  ],
};
const suite = pageSuite({ world: WORLD });
const NETWORK = { 'vw.mode': 'advanced', 'vw.view': 'network' };
const toast = (page, text) => page.locator('#toasts .toast', { hasText: text }).first().waitFor();
const options = (page) => page.$$eval('#net-bind option', (list) => list.map((o) => [o.textContent, o.value, o.selected]));

suite.test('the stream name is the host name in printable ASCII, cut to 16', async ({ page }) => {
  const table = [
    [{ host_name: 'studio-pc' }, 'studio-pc'],
    [{ host_name: 'Büro-Rechner-Zwei-Lang' }, 'Bro-Rechner-Zwei'],
    [{ host_name: 'a'.repeat(20) }, 'a'.repeat(16)],
    [{ host_name: '日本語\u0007' }, 'Auravindle'],
    [{ host_name: '' }, 'Auravindle'],
    [{ host_name: 42 }, 'Auravindle'],
    [{}, 'Auravindle'],
    [null, 'Auravindle'],
  ];
  let answer;
  await page.route('**/ipc/status', (route) => (answer === undefined
    ? route.fulfill({ status: 500, json: 'the status failed' }) : route.fulfill({ json: answer })));
  for (const [status, name] of table) {
    answer = status;
    assert.equal(await page.evaluate(() => myStreamName()), name, JSON.stringify(status));
  }
  answer = undefined;
  assert.equal(await page.evaluate(() => myStreamName()), 'Auravindle', 'a failed status');
});

suite.test('the adapter list keeps a missing saved adapter, and a change restarts audio and the remote', {
  storage: { ...NETWORK, 'vw.session': { bind_ip: '10.9.9.9' } },
}, async ({ page, calls }) => {
  await page.waitForFunction(() => document.querySelectorAll('#net-bind option').length === 4);
  assert.deepEqual(await options(page), [
    ['All adapters', '', false], ['Ethernet (192.0.2.7)', '192.0.2.7', false], ['Wi-Fi (192.0.2.8)', '192.0.2.8', false],
    ['Not connected (10.9.9.9)', '10.9.9.9', true],
  ]);
  await page.evaluate(async () => {
    preset.bind_ip = '';
    renderBind();
    await start();
    await setRemote(true);
  });
  assert.deepEqual((await options(page)).map(([, , selected]) => selected), [true, false, false]);
  const { url } = await page.evaluate(() => remoteInfo);
  assert.match(url, /^http:\/\/192\.0\.2\.9:8686\/\?t=[0-9a-f]{32}$/);
  const code = new URL(url).searchParams.get('t');
  const starts = calls('start').length;

  await page.selectOption('#net-bind', '192.0.2.8');
  await page.waitForFunction(() => remoteInfo.url.startsWith('http://192.0.2.8:'));
  assert.equal(calls('start').length, starts + 1);
  assert.equal(calls('start').at(-1).preset.bind_ip, '192.0.2.8');
  assert.deepEqual(calls('remote_start').at(-1), { port: 8686, bind: '192.0.2.8', token: code });
  assert.equal(await page.evaluate(() => remoteInfo.url), `http://192.0.2.8:8686/?t=${code}`);
  await page.waitForFunction(() => JSON.parse(localStorage.getItem('vw.session')).bind_ip === '192.0.2.8');
  await page.evaluate(async () => {
    await setRemote(false);
    await stop();
  });
});

// The machine's firewall is a simulated firewalld (or only a packet filter nft lists), read and
// opened by the real firewall layer through the tools' argv: its sentences are the product's.
// Network audio comes in on VBAN's default port and on the session's own.
const OPEN = ['8686/tcp', '6990/udp', '6980/udp', '7000/udp'];
suite.test('the firewall banner follows the machine in every slot, and Allow adds the rule', {
  storage: { ...NETWORK, 'vw.session': { vban_in: [{ strip: 0, port: 7000 }, { strip: 1, port: 6980 }] } },
}, async ({ page, host, calls }) => {
  const banners = () => page.$$eval('.fw-slot', (slots) => slots.map((s) => Boolean(s.querySelector('.fw-banner'))));
  try {
    host.setWorld({ firewall: { zone: 'public', open: OPEN } });
    await page.evaluate(() => checkFirewall());
    assert.deepEqual(await banners(), [false, false]);

    host.setWorld({ firewall: { zone: 'home', open: ['8686/tcp'] } });
    await page.evaluate(() => checkFirewall());
    assert.deepEqual(await banners(), [true, true]);
    assert.equal(await page.locator('#view-network .fw-banner [data-fwpublic]').count(), 0);
    assert.match(await page.textContent('#view-network .fw-banner'), /The firewall may block incoming audio and the phone remote/);

    // On a public network the choice is offered, and ticking it in one banner ticks it in all.
    host.setWorld({ firewall: { zone: 'public', open: [] }, admin_prompt: 'decline' });
    await page.click('header [data-open="remote"]');
    await page.locator('#remote .fw-banner [data-fwpublic]').waitFor();
    await page.check('#remote [data-fwpublic]');
    assert.deepEqual(await page.$$eval('[data-fwpublic]', (boxes) => boxes.map((b) => b.checked)), [true, true]);

    await page.click('#remote [data-fwallow]');
    await toast(page, 'Firewall: the system did not allow the change (the admin prompt was declined)');
    assert.equal(await page.isEnabled('#remote [data-fwallow]'), true);
    assert.deepEqual(await banners(), [true, true]);

    // Rules that cannot be read: the banner says how to check them and offers no Allow.
    host.setWorld({ firewall: { tool: 'nft', rules: null }, admin_prompt: 'accept' });
    await page.evaluate(() => checkFirewall());
    assert.deepEqual(await banners(), [true, true]);
    const howTo = 'Only an administrator can read this computer\'s firewall rules: check with sudo nft list ruleset '
      + 'that incoming 8686/tcp, 6990/udp, 6980/udp and 7000/udp are not dropped.';
    assert.deepEqual(await page.$$eval('[data-fwcheck]', (notes) => notes.map((n) => n.textContent)), [howTo, howTo]);
    assert.equal(await page.locator('.fw-slot [data-fwallow], .fw-slot [data-fwpublic]').count(), 0);
    // The note is shown as text, whatever it holds.
    await page.route('**/ipc/firewall_status', (route) => route.fulfill({
      json: { allowed: false, network_public: true, how_to_check: 'check that <8686/tcp> is let in' },
    }));
    await page.evaluate(() => checkFirewall());
    assert.deepEqual(await page.$$eval('[data-fwcheck]', (notes) => notes.map((n) => n.textContent)),
      ['Check that <8686/tcp> is let in.', 'Check that <8686/tcp> is let in.']);
    await page.unroute('**/ipc/firewall_status');

    // No firewall tool at all: nothing filters, and no banner says otherwise.
    host.setWorld({ firewall: { tool: 'none' } });
    await page.evaluate(() => checkFirewall());
    assert.deepEqual(await banners(), [false, false]);

    host.setWorld({ firewall: { zone: 'public', open: [] } });
    await page.evaluate(() => checkFirewall());
    assert.equal(await page.isChecked('#remote [data-fwpublic]'), true);  // the choice outlives a redraw
    await page.click('#remote [data-fwallow]');
    await toast(page, 'Auravindle is allowed through the firewall.');
    assert.deepEqual(await banners(), [false, false]);
    const ports = [6980, 7000];
    assert.deepEqual(calls('allow_firewall'), [{ public: true, ports }, { public: true, ports }]);
    assert.ok(calls('firewall_status').every((args) => JSON.stringify(args) === JSON.stringify({ ports })));
    assert.deepEqual(host.world().firewall, { zone: 'public', open: OPEN, permanent: OPEN });
  } finally {
    host.setWorld({ firewall: { zone: 'home', open: [] }, admin_prompt: 'accept' });
  }
});

suite.test('a search lists other PCs as text; Send my audio here and Listen add the streams', {
  storage: NETWORK,
}, async ({ page }) => {
  assert.equal(await page.getAttribute('#peers', 'aria-live'), 'polite');
  await page.click('#peer-scan');
  await page.locator('#peers .peer').nth(1).waitFor();
  assert.equal(await page.textContent('#peer-scan'), 'Search');
  assert.equal(await page.locator('#peers img').count(), 0);
  assert.equal(await page.textContent('#peers .peer b >> nth=0'), EVIL);
  assert.match(await page.textContent('#peers .peer >> nth=0'), /192\.168\.1\.20 · Auravindle 0\.1\.1/);

  await page.selectOption('#pb-0', 'B1');
  await page.click('[data-psend="0"]');
  await toast(page, `Sending B1 to ${EVIL}. On ${EVIL}, press Find incoming streams, then Add.`);
  const name = await page.evaluate(() => myStreamName());
  assert.deepEqual(await page.evaluate(() => preset.vban_out.at(-1)),
    { bus: 5, strip: null, to: '192.168.1.20:6980', name, format: 'int16', channels: 2, enabled: true });

  await page.click('[data-plisten="1"]');
  await toast(page, 'Listening to Studio on In 6. Change the input in the stream\'s settings if you like.');
  assert.deepEqual(await page.evaluate(() => preset.vban_in.at(-1)),
    { strip: 5, port: 6980, name: '', from: '192.168.1.21', jitter_ms: 20, enabled: true });
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
});

suite.test('a peer\'s network audio port is used only when it is a port', { storage: NETWORK }, async ({ page }) => {
  const ports = [[7000, '7000'], [65535, '65535'], [0, '6980'], [70000, '6980'], [6990.5, '6980'], ['7000', '6980'], [null, '6980']];
  await page.route('**/ipc/peers', (route) => route.fulfill({
    json: ports.map(([vban_port], k) => ({ app: 'Auravindle', name: `PC ${k}`, ip: `192.168.1.${k + 1}`, vban_port, version: '1' })),
  }));
  await page.click('#peer-scan');
  await page.locator('#peers .peer').nth(ports.length - 1).waitFor();
  for (let k = 0; k < ports.length; ++k) await page.click(`[data-psend="${k}"]`);
  await page.waitForFunction((n) => preset.vban_out.length === n, ports.length);
  assert.deepEqual(await page.evaluate(() => preset.vban_out.map((s) => s.to)), ports.map(([, port], k) => `192.168.1.${k + 1}:${port}`));
});

suite.test('search failures and empty searches say so; the discovery switch is kept everywhere', {
  storage: NETWORK,
}, async ({ page, host, calls }) => {
  try {
    host.setWorld({ fail: { scan_peers: 'cannot open a socket (Permission denied)' } });
    await page.click('#peer-scan');
    await page.locator('#peers', { hasText: 'Search failed: cannot open a socket (Permission denied)' }).waitFor();
    host.setWorld({ fail: {}, peers: [] });
    await page.click('#peer-scan');
    await page.locator('#peers', { hasText: 'No other Auravindle PCs found. They must be on the same network with “Let other PCs find this one” on.' }).waitFor();
  } finally {
    host.setWorld({ fail: {}, peers: WORLD.peers });
  }

  assert.equal(await page.isChecked('#discoverable'), true);
  await page.waitForFunction(() => document.querySelector('#discoverable').dataset.disc === '');
  assert.deepEqual(calls('set_discoverable'), [{ on: true }]);
  await page.click('#discoverable');
  await page.waitForFunction(() => localStorage.getItem('vw.net.discoverable') === 'false');
  await page.reload();
  await page.waitForFunction(() => document.querySelector('#discoverable').dataset.disc === '');
  assert.equal(await page.isChecked('#discoverable'), false);
  await page.waitForFunction(() => performance.getEntriesByType('resource').some((r) => r.name.endsWith('/ipc/set_discoverable')));
  assert.deepEqual(calls('set_discoverable').slice(1), [{ on: false }, { on: false }]);
});
