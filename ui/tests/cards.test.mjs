// The dialogs of an easy card's menu: tone, the outputs an input plays on, network sending and
// the send switches, name and colour with the sound device's name.

import assert from 'node:assert/strict';

import { pageSuite } from './harness.mjs';
import {
  DESKTOP_CABLE, MIC_AND_SPEAKERS, MIC_CABLE, REFUSE, SPOTIFY, SPOTIFY_ON_IN6, appDevice, machine, menuItem, recordToasts, session,
  sessionText, spotifyCable, toastShown, until, worldWhere,
} from './easy-fixtures.mjs';
import { sentGraph } from './mixer-fixtures.mjs';

const suite = pageSuite({ world: machine() });
const on = (world) => ({ beforeLoad: () => suite.host.setWorld(world) });

const WITH_STREAM = session({
  ...MIC_AND_SPEAKERS,
  vbanOut: [{ bus: 0, to: '10.0.0.2:6980', name: 'Main', format: 'int32', channels: 1, strip: null }],
});

suite.test('the tone dialog: three large knobs named after the card, first one focused, and Reset', {
  ...on(machine()), storage: { 'vw.session': session(MIC_AND_SPEAKERS) },
}, async ({ page, calls }) => {
  await page.evaluate(() => { preset.graph.strips[0].tone.bass = 6; });
  await menuItem(page, 'strip-0', 'Tone…');
  assert.equal(await page.textContent('#e-dlg-title'), 'Tone · Mic (USB)');
  assert.deepEqual(await page.$$eval('#e-dlg-body .dial-k', (k) => k.map((x) => [x.id, x.getAttribute('aria-label')])), [
    ['et-strip-0-bass', 'Mic (USB) bass'], ['et-strip-0-mid', 'Mic (USB) mid'], ['et-strip-0-treble', 'Mic (USB) treble']]);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'et-strip-0-bass');
  await page.keyboard.press('ArrowUp');
  await sentGraph(calls, (g) => g.strips[0].tone.bass === 7);
  await page.click('#e-dlg button:text-is("Reset tone")');
  await sentGraph(calls, (g) => g.strips[0].tone.bass === 0);
  await page.click('#e-dlg button:text-is("Done")');
  await until(page, () => !$('#e-dlg').open && document.activeElement?.dataset.menu === 'strip-0');
});

suite.test('plays on: a chip per output, the echoing ones disabled, each press a route', {
  ...on(machine({ cables: [DESKTOP_CABLE, MIC_CABLE] })),
  storage: { 'vw.session': session({ ...MIC_AND_SPEAKERS, outputs: { 0: 'Speakers', 1: DESKTOP_CABLE.playback } }) },
}, async ({ page, calls }) => {
  await until(page, () => sMeta(5).kind === 'desktop' && bMeta(5).kind === 'apps');
  await menuItem(page, 'strip-5', 'Plays on…');
  assert.equal(await page.textContent('#e-dlg-title'), 'Desktop audio plays on');
  const chips = () => page.$$eval('#e-dlg-body [data-rt]', (c) => c.map((x) => [x.textContent, x.dataset.rt, x.getAttribute('aria-pressed'), x.disabled]));
  assert.deepEqual(await chips(), [
    ['Speakers', '5-0', 'true', false], ['Speakers (Auravindle Desktop)', '5-1', 'false', true], ['To apps', '5-5', 'false', true]]);
  assert.equal(await page.getAttribute('#e-dlg-body [data-rt="5-1"]', 'title'), 'This is where desktop audio comes from; playing it here would echo');
  assert.equal(await page.evaluate(() => document.activeElement.dataset.rt), '5-0');
  await page.click('#e-dlg-body [data-rt="5-0"]');
  await sentGraph(calls, (g) => !g.strips[5].routes[0]);
  assert.deepEqual(await page.evaluate(() => [$('#e-dlg-body [data-rt="5-0"]').getAttribute('aria-pressed'),
    $('#matrix [data-rt="5-0"]').getAttribute('aria-pressed')]), ['false', 'false']);
});

suite.test('plays on with no outputs says to add one first', { ...on(machine()), storage: { 'vw.session': session({ inputs: { 0: 'Mic (USB)' } }) } },
  async ({ page }) => {
    await menuItem(page, 'strip-0', 'Plays on…');
    assert.equal(await page.textContent('#e-dlg-body'), 'No outputs yetAdd speakers, headphones or the network first.');
  });

const SENDS = [
  {
    what: 'a new send from an input', card: 'strip-0', fill: '10.0.0.5:6980',
    stream: { bus: 0, strip: 0, to: '10.0.0.5:6980', format: 'int16', channels: 2, enabled: true },  // named after this PC
    toast: 'Sending Mic (USB) to 10.0.0.5:6980',
  },
  {
    what: 'an output\'s own stream saved unchanged keeps int32 and its name, with 2 channels', card: 'bus-0',
    stream: { bus: 0, to: '10.0.0.2:6980', name: 'Main', format: 'int32', channels: 2, strip: null, enabled: true },
    toast: 'Sending Speakers to 10.0.0.2:6980', formats: ['int32', 'int16', 'int24', 'float32'],
  },
  {
    what: 'sending switched off', card: 'bus-0', off: true,
    stream: { bus: 0, to: '10.0.0.2:6980', name: 'Main', format: 'int32', channels: 2, strip: null, enabled: false },
    toast: 'Network sending saved, turned off', pill: 'Off',
  },
];

for (const send of SENDS) {
  suite.test(`send dialog: ${send.what}`, { ...on(machine()), storage: { 'vw.session': WITH_STREAM } }, async ({ page }) => {
    await recordToasts(page);
    await menuItem(page, send.card, 'Send over network…');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'es-to');
    if (send.formats) assert.deepEqual(await page.$$eval('#es-fmt option', (o) => o.map((x) => x.value)), send.formats);
    if (send.fill) await page.fill('#es-to', send.fill);
    if (send.off) await page.click('#e-dlg-body .switch');
    await page.click('#e-dlg button:text-is("Save")');
    await toastShown(page, send.toast);
    const [stream, mine] = await page.evaluate(async () => [preset.vban_out.at(-1), await myStreamName()]);
    assert.deepEqual(stream, { name: mine, ...send.stream });
    if (send.pill) assert.equal(await page.textContent(`[data-ch="${send.card}"] .net-pill`), send.pill);
  });
}

suite.test('send dialog: a bad address keeps it open; Stop and remove leaves a network output without address', {
  ...on(machine()),
  storage: { 'vw.session': session({ busMeta: { 5: { kind: 'network' } },
    vbanOut: [{ bus: 5, to: '10.0.0.2:6980', name: 'Main', format: 'int16', channels: 2, strip: null }] }) },
}, async ({ page }) => {
  await menuItem(page, 'bus-5', 'Send over network…');
  await page.fill('#es-to', 'studio:6980');
  await page.click('#e-dlg button:text-is("Save")');
  assert.deepEqual(await page.evaluate(() => [$('#es-err').textContent !== '', $('#es-to').getAttribute('aria-invalid'),
    document.activeElement.id, $('#e-dlg').open]), [true, 'true', 'es-to', true]);
  await page.click('#e-dlg button:text-is("Stop and remove")');
  await until(page, () => !$('#e-dlg').open);
  assert.deepEqual(await page.evaluate(() => [preset.vban_out, busUsed(5), busKind(5)]), [[], true, 'network']);
  assert.equal(await page.textContent('[data-ch="bus-5"] .ec-sub'), 'Network: no address yet');
});

suite.test('send dialog: a PC found fills its address, 6980 when its port is no port', {
  ...on(machine({ peers: [{ app: 'Auravindle', name: 'Studio', ip: '10.1.2.3', vban_port: 0, version: '0.1.1' }] })),
  storage: { 'vw.session': session(MIC_AND_SPEAKERS) },
}, async ({ page }) => {
  await menuItem(page, 'bus-0', 'Send over network…');
  await page.click('#e-dlg button:text-is("Find Auravindle PCs")');
  await page.click('#e-peers button:text-is("Use")');
  assert.deepEqual(await page.evaluate(() => [$('#es-to').value, document.activeElement.id]), ['10.1.2.3:6980', 'es-to']);
});

suite.test('a send switch turns a stream without an enabled flag off, then on', {
  ...on(machine()), storage: { 'vw.session': session({ ...MIC_AND_SPEAKERS, vbanOut: [{ bus: 0, to: '10.0.0.2:6980', strip: 0 }] }) },
}, async ({ page }) => {
  // A stream stored without the flag, as an older session holds it.
  await page.evaluate(() => { delete preset.vban_out[0].enabled; renderAll(); });
  const pill = '[data-ch="strip-0"] .net-pill';
  assert.equal(await page.getAttribute(pill, 'aria-checked'), 'true');
  await page.click(pill);
  await until(page, (p) => document.querySelector(p).textContent === 'Off', pill);
  assert.deepEqual(await page.evaluate(() => preset.vban_out[0].enabled), false);
  await page.click(pill);
  await until(page, (p) => document.querySelector(p).getAttribute('aria-checked') === 'true', pill);
});

suite.test('name and colour: a damaged colour opens on No colour; a device card keeps being a device', {
  ...on(machine()),
  storage: { 'vw.session': session({ inputs: { 0: 'Mic (USB)' }, stripMeta: { 0: { color: 'red' } } }) },
}, async ({ page }) => {
  await menuItem(page, 'strip-0', 'Name and colour…');
  assert.deepEqual(await page.evaluate(() => [document.activeElement.id, $('#er-name').value,
    $('#er-name').selectionStart, $('#er-name').selectionEnd, $('[name="color"]:checked').title, $$('[name="color"]').length,
    $('[name="win"]')]), ['er-name', 'Mic (USB)', 0, 9, 'No colour', 9, null]);
  await page.click('#e-dlg button:text-is("Save")');
  await until(page, () => !$('#e-dlg').open);
  assert.deepEqual(await page.evaluate(() => sMeta(0)), { kind: 'device', name: 'Mic (USB)', app_exe: '', cable_instance: '', color: '' });

  await menuItem(page, 'strip-0', 'Name and colour…');
  await page.fill('#er-name', '  Voice  ');
  await page.click('[name="color"][title="Colour 3"]');
  await page.click('#e-dlg button:text-is("Save")');
  await until(page, () => !$('#e-dlg').open);
  assert.deepEqual(await page.evaluate(() => [sMeta(0).name, sMeta(0).color, $('[data-ch="strip-0"]').classList.contains('tagged')]),
    ['Voice', '#ffc53d', true]);
  await until(page, () => JSON.parse(localStorage.getItem('vw.session')).strip_meta[0].name === 'Voice');
});

suite.test('renaming an app\'s sound device: a refusal keeps the cable list, a success follows the new name', {
  ...on(machine({ cables: [spotifyCable], apps: [{ ...SPOTIFY, device: spotifyCable.playback }], fail: { [REFUSE.renameCable]: 'declined' } })),
  storage: { 'vw.session': session(SPOTIFY_ON_IN6) },
}, async ({ page, host, commands }) => {
  await until(page, () => vwCables.length === 1 && apps.length === 1);
  await page.evaluate(() => start());
  await until(page, () => running);
  await menuItem(page, 'strip-5', 'Name and colour…');
  await page.fill('#er-name', 'Tunes');
  await page.check('[name="win"]');
  await page.click('#e-dlg button:text-is("Save")');
  await until(page, () => $('#e-note').classList.contains('err'));
  assert.equal(await page.textContent('#e-note'), "Couldn't rename the sound device: declined");
  assert.deepEqual(await page.evaluate(() => [vwCables.map((c) => c.name), preset.inputs[5], sMeta(5).name, $('#er-name').disabled]),
    [['Spotify'], spotifyCable.capture, 'Tunes', false]);

  host.setWorld({ fail: {} });
  const from = commands.length;
  await page.click('#e-dlg button:text-is("Save")');
  await until(page, () => !$('#e-dlg').open);
  assert.deepEqual(await page.evaluate(() => [vwCables, preset.inputs[5], stripName(5)]), [
    [{ name: 'Tunes', playback: 'Speakers (Auravindle Tunes)', capture: 'Microphone (Auravindle Tunes)', instance: spotifyCable.instance }],
    'Microphone (Auravindle Tunes)', 'Tunes']);
  // The steps in their order, each where it first comes: the easy poll may pin the app again
  // meanwhile, which repeats a set_app_device.
  const order = commands.slice(from).map((c) => c.name).filter((n) => ['rename_cable', 'set_app_device', 'set_graph', 'start'].includes(n));
  assert.deepEqual([...new Set(order)], ['rename_cable', 'set_app_device', 'set_graph', 'start']);
  await worldWhere(host, (w) => appDevice(w, 4242) === 'Speakers (Auravindle Tunes)', 'Spotify follows its renamed cable');
  await page.evaluate(() => stop());
});
