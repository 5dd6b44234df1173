// The Other PCs tab on the simulated machine, whose other PCs are the world's `pcs`, reached by
// the real call over fake connections and keyed by the address they listen on: adding,
// pairing, forgetting, the control view built from another PC's untrusted snapshot, and the
// polls and actions, timed by the page's fake clock where it matters.

import assert from 'node:assert/strict';

import { pageSuite, waitFor } from './harness.mjs';
import { fence } from './mixer-fixtures.mjs';
import { keepScreenshot, near, pixel, restingScreenshot, tokenRgb } from './pixels.mjs';

const EVIL = '<img src=x onerror="window.__pwned=1">';
const code = (n) => String(n).repeat(32).slice(0, 32);
const A = `http://192.168.1.20:8686/?t=${code(1)}`;
const A2 = `http://192.168.1.20:9000/?t=${code(2)}`;
const B = `http://192.168.1.21:8686/?t=${code(3)}`;
const V6A = `http://[fd7a:115c:a1e0::1]:8686/?t=${code(4)}`;
const V6B = `http://[fd7a:115c:a1e0::2]:8686/?t=${code(5)}`;
const PAIRED = `http://192.168.1.30:8686/?t=${code(6)}`;
const MIXER = {
  running: 'true',
  strips: [
    { i: 0, label: 'In 1', name: 'Mic', db: -6, mute: false },
    { i: 9, label: 'slot nine' },
    { label: 'no slot' },
    { i: 1.5, label: 'half a slot' },
    { i: '2', label: 'slot as text' },
    { i: 3, label: 'In 4', db: 30, mute: true },
    { i: 4, label: 'In 5', name: 'In 5', db: -80, mute: 'true' },
    { i: 7, label: '<b>x</b>', name: EVIL, db: '6' },
    { i: 5, label: 'the ninth entry' },
  ],
  buses: { 0: { i: 0, label: 'A1' } },
};
// The PC a link names, as the world keys it, answering to the link's code.
const pc = (link, mixer) => {
  const url = new URL(link);
  return [`${url.hostname}:${url.port}`, { code: url.searchParams.get('t'), state: { mixer, media: [], apps: [] } }];
};
const WORLD = {
  pcs: Object.fromEntries([
    pc(A, MIXER), pc(A2, null), pc(B, 5), pc(V6A, null), pc(V6B, null), pc(PAIRED, null),
  ]),
  peers: [{ app: 'Auravindle', name: 'Study PC', ip: '192.168.1.30', vban_port: 6980, version: '0.1.1' }],
};
const suite = pageSuite({ world: WORLD });
const toast = (page, text) => page.locator('#toasts .toast', { hasText: text }).first().waitFor();
const saved = (page) => page.evaluate(() => JSON.parse(localStorage.getItem('vw.pcs') ?? '[]'));
const PCS_TAB = { 'vw.settab': 'pcs' };
const savedAs = (page, want) => page.waitForFunction(
  (w) => JSON.stringify(JSON.parse(localStorage.getItem('vw.pcs') ?? '[]')) === w, JSON.stringify(want), { polling: 20 });

async function openTab(page) {
  await page.click('header [data-open="hotkeys"]');
  await page.locator('#pcs-box').waitFor();
}

async function addLink(page, link) {
  await page.fill('#pc-url', link);
  await page.click('#pc-add [type="submit"]');
}

suite.test('another PC\'s snapshot is checked entry by entry and shown as text', {
  reducedMotion: 'reduce',
  storage: { ...PCS_TAB, 'vw.pcs': [{ name: 'Den', url: A }, { name: 'Attic', url: B }, 'junk', { name: 'no link' }, { name: 'Loft', url: PAIRED }] },
}, async ({ page, calls }) => {
  await openTab(page);
  assert.deepEqual(await page.$$eval('#pc-list b', (list) => list.map((b) => b.textContent)), ['Den', 'Attic', 'Loft']);
  await page.click('[data-pcact="control"][data-k="0"]');
  await page.locator('#pc-live .pc-row').first().waitFor();
  assert.equal(await page.evaluate(() => document.activeElement.dataset.pcact), 'back');
  assert.deepEqual(calls('pc_call').at(-1), { url: A, action: null });

  const rows = await page.$$eval('#pc-live .pc-row', (list) => list.map((row) => {
    const slider = row.querySelector('input');
    const mute = row.querySelector('button');
    return [slider.id, row.querySelector('label').textContent, slider.value, row.querySelector('output').textContent,
      slider.getAttribute('aria-valuetext'), mute.getAttribute('aria-pressed'), mute.textContent];
  }));
  assert.deepEqual(rows, [
    ['pc-strip-0', 'In 1 · Mic', '-6', '−6.0 dB', '−6.0 dB', 'false', 'Mute'],
    ['pc-strip-3', 'In 4', '12', '+12.0 dB', '+12.0 dB', 'true', 'Muted'],
    ['pc-strip-4', 'In 5', '-60', '−∞ dB', '−∞ dB', 'false', 'Mute'],
    ['pc-strip-7', `<b>x</b> · ${EVIL}`, '-60', '−∞ dB', '−∞ dB', 'false', 'Mute'],
  ]);
  assert.equal(await page.locator('#pc-live img, #pc-live label b').count(), 0);
  assert.match(await page.textContent('#pc-live'), /No outputs in use\./);
  assert.equal(await page.isChecked('#pc-audio'), false, '"true" as text is not running');
  // Every slider is found by its name.
  assert.equal(await page.getByRole('slider', { name: 'In 1 · Mic' }).count(), 1);
  assert.equal(await page.getByRole('button', { name: 'Mute In 4' }).getAttribute('aria-pressed'), 'true');
  // The control view as drawn (with reduced motion, no fade is still running): a gain slider's
  // track turns to the boost colour past 0 dB (5/6 of the travel, the track less one thumb).
  const png = keepScreenshot('other-pc.png', await restingScreenshot(page));
  // Found and measured in one step: the status poll draws the rows again at any moment, and a
  // row found a step earlier may be gone by then (a detached slider measures 0 by 0 at 0, 0).
  const track = await page.evaluate(() => {
    const r = document.querySelector('#pc-strip-0').getBoundingClientRect();
    return { x: r.x, y: r.y + r.height / 2, w: r.width };
  });
  const along = (f) => pixel(png, track.x + 8 + (track.w - 16) * f, track.y);
  near(along(0.3), await tokenRgb(page, '--line-strong'), 'the track below 0 dB');
  near(along(0.95), await tokenRgb(page, '--boost'), 'the track past 0 dB');

  // A mixer of 5 or null is not shared.
  for (const k of [1, 2]) {
    await page.click('[data-pcact="back"]');
    await page.click(`[data-pcact="control"][data-k="${k}"]`);
    await page.locator('#pc-live', { hasText: 'That PC hasn\'t shared its mixer yet. Open Auravindle there.' }).waitFor();
  }
  await page.click('[data-pcact="back"]');
  // Back draws the list again, then puts the focus on the PC's Control button.
  await page.waitForFunction(() => document.activeElement?.dataset.pcact === 'control');
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
});

// The page's clock stands still, so only the mutes' own reads draw the rows again: the switch is
// pressed once they are drawn, and no redraw puts it back between the press and its check.
suite.test('a mute and the audio switch go to the controlled PC', { clock: {}, storage: { ...PCS_TAB, 'vw.pcs': [{ name: 'Den', url: A }] } },
  async ({ page, host, answered }) => {
    await openTab(page);
    await page.click('[data-pcact="control"][data-k="0"]');
    await page.locator('#pc-strip-3-m').click();
    await page.locator('#pc-strip-0-m').click();
    await answered('pc_call');
    await page.check('#pc-audio');
    const actions = () => host.world().pcs[pc(A)[0]].actions ?? [];
    // The second mute may wait for the first; the switch may then replace it while it waits. The
    // switch is the last the page sends.
    await waitFor(() => actions().at(-1)?.type === 'audio', 'the audio switch sent last');
    const sent = actions();
    assert.deepEqual(sent[0], { type: 'strip_mute', i: 3, on: false });
    assert.deepEqual(sent.at(-1), { type: 'audio', on: true });
  });

suite.test('adding checks the link first; one address is one entry, IPv6 addresses included', { storage: PCS_TAB },
  async ({ page }) => {
    await openTab(page);
    const refusals = [
      ['ftp://192.168.1.20/?t=x', 'not an Auravindle remote link: it must start with http://'],
      [`http://192.168.1.99:8686/?t=${code(7)}`, 'offline or blocked by its firewall (Connection refused (os error 111))'],
    ];
    for (const [link, error] of refusals) {
      await addLink(page, link);
      await toast(page, `Couldn't add that PC: ${error}`);
      await page.waitForFunction(() => !document.querySelector('#pc-add [type="submit"]').disabled);
    }
    assert.deepEqual(await saved(page), []);

    // Added with Enter: the field is drawn afresh and keeps the focus for the next link.
    await page.fill('#pc-url', `  ${A}  `);
    await page.press('#pc-url', 'Enter');
    await toast(page, '192.168.1.20 added. Press Control to use its mixer.');
    assert.deepEqual(await page.evaluate(() => [document.activeElement.id, document.activeElement.value]), ['pc-url', '']);
    assert.match(await page.textContent('#pc-list'), /Online/);
    // The same address again: its toast reads as the first one's, so the saved list tells it apart.
    await addLink(page, A2);
    await savedAs(page, [{ name: '192.168.1.20', url: A2 }]);

    // The native call does not take bracketed addresses yet: here the page answers for those PCs.
    await page.route('**/ipc/pc_call', (route) => (route.request().postDataJSON().url.includes('[')
      ? route.fulfill({ json: { mixer: null, media: [], apps: [] } }) : route.continue()));
    await addLink(page, V6A);
    await toast(page, '[fd7a:115c:a1e0::1] added.');
    await addLink(page, V6B);
    await toast(page, '[fd7a:115c:a1e0::2] added.');
    assert.deepEqual(await saved(page), [
      { name: '192.168.1.20', url: A2 }, { name: '[fd7a:115c:a1e0::1]', url: V6A }, { name: '[fd7a:115c:a1e0::2]', url: V6B },
    ]);
    assert.deepEqual(await page.evaluate(() => ['http://[fd7a::1]:8686/?t=x', 'http://10.0.0.2/?t=x', 'http://10.0.0.3?t=x', 'HTTP://pc:1/', 'http://[fd7a::9'].map(pcHost)),
      ['[fd7a::1]', '10.0.0.2', '10.0.0.3', 'pc', '[fd7a']);
  });

// On the paused clock: a toast lasts until the test has pressed its Undo, however busy the machine.
suite.test('pairing with a found PC builds its link; rename, forget and Undo', { clock: {}, storage: PCS_TAB }, async ({ page, calls }) => {
  await openTab(page);
  await page.click('[data-pcact="find"]');
  await page.locator('#pc-found', { hasText: 'Study PC' }).waitFor();
  await page.click('[data-pcact="pick"]');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'pc-code');
  assert.equal(await page.getAttribute('#pc-code', 'placeholder'), 'Paste the link from Study PC');
  await page.fill('#pc-code', 'abc');
  await page.click('#pc-pair [type="submit"]');
  await toast(page, 'Couldn\'t add that PC:');
  assert.equal(calls('pc_call').at(-1).url, 'http://192.168.1.30:8686/?t=abc');
  await page.fill('#pc-code', ` ${code(6)} `);
  await page.click('#pc-pair [type="submit"]');
  await toast(page, 'Study PC added. Press Control to use its mixer.');
  assert.deepEqual(await saved(page), [{ name: 'Study PC', url: PAIRED }]);
  assert.equal(await page.locator('#pc-pair').count(), 0);

  // A pasted link is taken whole, whatever the letter case of its scheme.
  const pasted = `HTTP://192.168.1.30:8686/?t=${code(8)}`;
  const mark = calls('pc_call').length;
  await page.click('[data-pcact="pick"]');
  await page.fill('#pc-code', pasted);
  await page.click('#pc-pair [type="submit"]');
  await toast(page, 'Couldn\'t add that PC: not an Auravindle remote link');
  assert.deepEqual(calls('pc_call').slice(mark).map((c) => c.url).filter((url) => url !== PAIRED), [pasted]);

  await addLink(page, A);
  await toast(page, '192.168.1.20 added.');
  await page.click('[data-pcact="rename"][data-k="0"]');
  await page.fill('#pc-ren', '   ');
  await page.click('#pc-renform [type="submit"]');
  assert.equal((await saved(page))[0].name, 'Study PC', 'spaces only change nothing');
  await page.click('[data-pcact="rename"][data-k="0"]');
  await page.fill('#pc-ren', 'x'.repeat(70));
  await page.evaluate(() => { document.querySelector('#pc-ren').value = 'y'.repeat(70); });
  await page.click('#pc-renform [type="submit"]');
  assert.equal((await saved(page))[0].name, 'y'.repeat(60));

  await page.click('[aria-label="Forget ' + 'y'.repeat(60) + '"]');
  await toast(page, `Forgot ${'y'.repeat(60)}`);
  assert.deepEqual((await saved(page)).map((pc) => pc.url), [A]);
  await page.locator('#toasts .toast', { hasText: 'Forgot' }).getByRole('button', { name: 'Undo' }).click();
  assert.deepEqual((await saved(page)).map((pc) => pc.url), [A, PAIRED]);
  assert.equal(await page.locator('#pc-list [role="listitem"]').count(), 2);
});

suite.test('polls run only while the tab shows', {
  clock: {}, storage: { ...PCS_TAB, 'vw.pcs': [{ name: 'Den', url: A }, { name: 'Gone', url: `http://192.168.1.99:8686/?t=${code(9)}` }] },
}, async ({ page, calls, setHidden, answered }) => {
  const count = () => calls('pc_call').length;
  // The next round is timed once the last one is answered: a call still on its way would time it
  // from inside the clock's run.
  const run = async (ms) => {
    await answered('pc_call');
    await page.clock.runFor(ms);
    await fence(page);
  };
  const reaches = async (n) => {
    await waitFor(() => count() >= n, `${n} calls`);
    assert.equal(count(), n);
  };
  await run(5000);
  assert.equal(count(), 0, 'closed dialog: no calls');
  await openTab(page);
  await run(1000);
  await page.locator('#pc-list', { hasText: 'Offline' }).waitFor();
  await reaches(2);
  assert.match(await page.getAttribute('#pc-list .badge.off', 'title'), /offline or blocked/);
  await run(2000);
  await fence(page);
  assert.equal(count(), 2, 'the next round waits 3 s');
  await run(2000);
  await reaches(4);

  await page.click('[data-settab="general"]');
  await run(5000);
  await page.click('[data-settab="pcs"]');
  await setHidden(true);
  await run(5000);
  await setHidden(false);
  await page.keyboard.press('Escape');
  await run(5000);
  assert.equal(count(), 4, 'another tab, a hidden window or a closed dialog: no calls');
  // Shown again, the overdue round comes at the next tick.
  await openTab(page);
  await run(1000);
  await reaches(6);
  await page.click('[data-pcact="control"][data-k="0"]');
  await reaches(7);
  await run(1000);
  await reaches(8);
  assert.deepEqual(calls('pc_call').at(-1), { url: A, action: null });
  await fence(page);
  assert.equal(count(), 8);
});

suite.test('a name being typed survives the status poll that redraws the list', {
  clock: {}, storage: { ...PCS_TAB, 'vw.pcs': [{ name: 'Den', url: A }] },
}, async ({ page, calls, answered }) => {
  await openTab(page);
  await page.click('[data-pcact="rename"][data-k="0"]');
  await page.keyboard.type('Study');
  await page.evaluate(() => { window.typedIn = document.activeElement; });
  const polls = calls('pc_call').length;
  await page.clock.runFor(4000);
  await waitFor(() => calls('pc_call').length > polls, 'the status round');
  await answered('pc_call');
  assert.deepEqual(await page.evaluate(() => [document.activeElement.id, document.activeElement.value, document.activeElement === window.typedIn]),
    ['pc-ren', 'Study', false], 'the field was drawn again, with the typing in it');
  await page.keyboard.type(' room');
  await page.keyboard.press('Enter');
  await savedAs(page, [{ name: 'Study room', url: A }]);

  // A button of the row (no id of its own) keeps the keyboard focus through the next round.
  await page.focus('[data-pcact="control"][data-k="0"]');
  const rounds = calls('pc_call').length;
  await page.clock.runFor(4000);
  await waitFor(() => calls('pc_call').length > rounds, 'the next status round');
  await answered('pc_call');
  assert.deepEqual(await page.evaluate(() => [document.activeElement.dataset.pcact, document.activeElement.dataset.k]), ['control', '0']);
});

suite.test('a slider sends the first value and then only the newest; a waiting action stays with its PC', {
  clock: {}, storage: { ...PCS_TAB, 'vw.pcs': [{ name: 'Den', url: A }, { name: 'Attic', url: B }] },
}, async ({ page, calls }) => {
  // Actions are held until the test lets them through.
  const held = [];
  await page.route('**/ipc/pc_call', (route) => (route.request().postDataJSON().action ? held.push(route) : route.continue()));
  const release = async () => {
    while (!held.length) await new Promise((resolve) => setTimeout(resolve, 10));
    await held.shift().continue();
  };
  const actions = () => calls('pc_call').filter((c) => c.action);
  const move = (db) => page.evaluate((v) => {
    const slider = document.querySelector('#pc-strip-0');
    slider.value = String(v);
    slider.dispatchEvent(new Event('input', { bubbles: true }));
  }, db);

  await openTab(page);
  await page.click('[data-pcact="control"][data-k="0"]');
  await page.locator('#pc-strip-0').waitFor();
  for (const db of [-50, -40, -30, -20, -10, 0]) await move(db);
  assert.equal(await page.textContent('#pc-strip-0 + output'), '0.0 dB');
  await release();
  await release();
  await page.waitForFunction(() => !pcBusy);
  assert.deepEqual(actions().map((c) => [c.url, c.action.db]), [[A, -50], [A, 0]]);

  // One in flight and one waiting for Den; by the time the first ends, Attic is controlled.
  await move(-5);
  await move(-6);
  await page.click('[data-pcact="back"]');
  await page.click('[data-pcact="control"][data-k="1"]');
  await release();
  await page.waitForFunction(() => !pcBusy);
  assert.deepEqual(actions().map((c) => [c.url, c.action.db]), [[A, -50], [A, 0], [A, -5]]);
});
