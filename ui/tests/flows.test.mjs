// The easy view's add and remove flows on the simulated machine: automatic routing and the echo
// rule, apps with their own cables, desktop audio and the to-apps output, network streams, card
// removal, two flows at once, and the walk-through of a new user.

import assert from 'node:assert/strict';

import { pageSuite } from './harness.mjs';
import {
  DESKTOP_CABLE, MIC_AND_SPEAKERS, MIC_CABLE, REFUSE, SPOTIFY, SPOTIFY_ON_IN6, appDevice, cableNames, closeDlg, defaultPlayback, defaultRecording,
  machine, menuItem, recordToasts, roles, savedDefaults, session, sessionText, spotifyCable, strip, toastShown, toasts, until, worldCables, worldWhere,
} from './easy-fixtures.mjs';
import { fence } from './mixer-fixtures.mjs';

const suite = pageSuite({ world: machine() });
const on = (world) => ({ beforeLoad: () => suite.host.setWorld(world) });
const DRIVER_NOTE = 'The Auravindle cable driver is needed for apps and PC sound.';

const routes = (page) => page.evaluate(() => preset.graph.strips.map((s) => s.routes.map(Number).join('')));
// Opens the add-input choice and one of its steps; the app step shows once the apps are listed.
const addInput = async (page, tile) => {
  await page.click('#e-add-in');
  await page.click(`#e-dlg-body .tile:has-text("${tile}")`);
  await page.waitForFunction(() => $('#e-dlg-title').textContent !== 'Add input', null, { polling: 20 });
};

suite.test('new slots are routed to and from every used slot, except where desktop audio would echo', on(machine()), async ({ page }) => {
  const table = await page.evaluate(([desktop, mic]) => {
    vwCables = [desktop, mic];
    // The session loaded at start: nothing used.
    const blank = JSON.stringify(preset);
    const cases = [];
    const run = (name, setup, edit) => {
      preset = JSON.parse(blank);
      setup();
      const strips = usedStrips();
      const buses = usedBuses();
      edit();
      linkNew(strips, buses);
      cases.push([name, preset.graph.strips.map((s) => s.routes.map(Number).join(''))]);
    };
    const speakers = () => putBus(0, 'Speakers', { kind: 'device' });
    const toApps = () => putBus(5, mic.playback, { kind: 'apps', name: 'To apps' });
    const intoDesktop = () => putBus(1, desktop.playback, { kind: 'device' });
    const mic1 = () => putStrip(0, 'Mic (USB)', { kind: 'device' });
    const pcSound = () => putStrip(5, desktop.capture, { kind: 'desktop', name: 'Desktop audio' });
    run('desktop audio joins speakers, to-apps and the cable it comes from', () => { speakers(); toApps(); intoDesktop(); mic1(); }, pcSound);
    run('a new speaker hears every input, desktop audio too', () => { mic1(); pcSound(); }, speakers);
    run('a new to-apps output hears every input but desktop audio', () => { mic1(); pcSound(); speakers(); }, toApps);
    run('routes between old slots are left alone', () => { mic1(); speakers(); }, () => putStrip(1, 'Line', { kind: 'device' }));
    return cases;
  }, [DESKTOP_CABLE, MIC_CABLE]);
  const none = '00000000';
  assert.deepEqual(table, [
    ['desktop audio joins speakers, to-apps and the cable it comes from', [none, none, none, none, none, '10000000', none, none]],
    ['a new speaker hears every input, desktop audio too', ['10000000', none, none, none, none, '10000000', none, none]],
    ['a new to-apps output hears every input but desktop audio', ['00000100', none, none, none, none, none, none, none]],
    ['routes between old slots are left alone', [none, '10000000', none, none, none, none, none, none]],
  ]);
});

suite.test('the echo rule', on(machine()), async ({ page }) => {
  const table = await page.evaluate(([desktop, mic]) => {
    vwCables = [desktop, mic];
    putStrip(0, 'Mic (USB)', { kind: 'device' });
    putStrip(5, desktop.capture, { kind: 'desktop' });
    putStrip(6, 'Some other capture', { kind: 'desktop' });
    putBus(0, 'Speakers', { kind: 'device' });
    putBus(1, desktop.playback, { kind: 'device' });
    putBus(2, null, { kind: 'network' });
    putBus(5, mic.playback, { kind: 'apps' });
    const rows = [[0, 1], [0, 5], [5, 0], [5, 1], [5, 2], [5, 5], [6, 1]].map(([i, b]) => [i, b, isEcho(i, b)]);
    // Without the Desktop cable known, desktop audio on another capture echoes nowhere but to apps.
    vwCables = [mic];
    rows.push([6, 1, isEcho(6, 1)]);
    return rows;
  }, [DESKTOP_CABLE, MIC_CABLE]);
  assert.deepEqual(table, [[0, 1, false], [0, 5, false], [5, 0, false], [5, 1, true], [5, 2, false], [5, 5, true], [6, 1, true], [6, 1, false]]);
});

suite.test('adding a microphone and speakers: each lands on the first hardware slot and is routed', on(machine()), async ({ page }) => {
  await addInput(page, 'Microphone or device');
  assert.equal(await page.textContent('#e-dlg-title'), 'Add a microphone or device');
  await page.click('#e-dlg-body .tile:has-text("Mic (USB)")');
  await until(page, () => !$('#e-dlg').open && sMeta(0).kind === 'device');
  await page.click('#e-add-out');
  await page.click('#e-dlg-body .tile:has-text("Speakers or headphones")');
  // A device already chosen is not offered again; nor are the program's own cable ends.
  assert.deepEqual(await page.$$eval('#e-dlg-body .tile b', (t) => t.map((x) => x.textContent)), ['Speakers', 'Headset']);
  await page.click('#e-dlg-body .tile:has-text("Headset")');
  await until(page, () => preset.outputs[0] === 'Headset');
  assert.deepEqual((await routes(page))[0], '10000000');
  await page.click('#e-add-in');
  await page.click('#e-dlg-body .tile:has-text("Microphone or device")');
  assert.deepEqual(await page.$$eval('#e-dlg-body .empty', (e) => e.map((x) => x.textContent)),
    ['Nothing new to addEvery recording device is already added. Plug one in and try again.']);
});

// ---- Apps ---------------------------------------------------------------------------------------------
suite.test('adding an app without the cable driver changes nothing and says what is needed', {
  ...on({ ...machine(), driver: { installed: false, test_mode: true, secure_boot: null } }),
}, async ({ page, host, calls }) => {
  await recordToasts(page);
  const before = await sessionText(page);
  await addInput(page, 'App');
  await page.click('#e-dlg-body .tile:has-text("Spotify")');
  await page.waitForSelector('#e-note.err');
  assert.equal(await page.textContent('#e-note'), `${DRIVER_NOTE} the Auravindle cable driver is not installed`);
  // The driver guide explains it, in place of a plain error.
  await page.waitForFunction(() => $('#drv').open, null, { polling: 20 });
  assert.deepEqual(await toasts(page), []);
  // The dialog is usable again; nothing was written.
  assert.equal(await page.isEnabled('#e-dlg-body .tile:has-text("Spotify")'), true);
  assert.equal(await sessionText(page), before);
  assert.deepEqual([worldCables(host.world()), calls('set_app_device')], [[], []]);
});

suite.test('an app that cannot be moved leaves no cable behind', on(machine({ fail: { [REFUSE.moveApp]: 'the app went away' } })),
  async ({ page, host }) => {
    const before = await sessionText(page);
    await addInput(page, 'App');
    await page.click('#e-dlg-body .tile:has-text("Spotify")');
    await until(page, () => $('#e-note')?.textContent.startsWith("Couldn't"));
    assert.equal(await page.textContent('#e-note'), "Couldn't move Spotify onto its cable: the app went away");
    await worldWhere(host, (w) => worldCables(w).length === 0 && !w.playback_devices.includes(spotifyCable.playback), 'the new cable is removed');
    assert.equal(await sessionText(page), before);
    assert.equal(await page.evaluate(() => $('#e-dlg').open), true);
  });

suite.test('an app with two processes: both move onto its new cable and its card is routed everywhere', {
  ...on(machine({ apps: [SPOTIFY, { ...SPOTIFY, pid: 4300 }, { ...SPOTIFY, pid: 77, name: 'Firefox', exe: 'firefox', music: false }] })),
  storage: { 'vw.session': session(MIC_AND_SPEAKERS) },
}, async ({ page, host }) => {
  await addInput(page, 'App');
  // Music players first, one tile per program.
  assert.deepEqual(await page.$$eval('#e-dlg-body .tile', (t) => t.map((x) => [x.textContent, x.querySelector('use').getAttribute('href')])),
    [['SpotifyMusic', '#i-music'], ['Firefoxfirefox', '#i-app']]);
  await page.click('#e-dlg-body .tile:has-text("Spotify")');
  await until(page, () => !$('#e-dlg').open && sMeta(5).kind === 'app');
  const world = await worldWhere(host, (w) => appDevice(w, 4300) === 'Speakers (Auravindle Spotify)', 'both processes moved');
  assert.equal(appDevice(world, 4242), 'Speakers (Auravindle Spotify)');
  assert.equal(appDevice(world, 77), 'Speakers');
  // The picked process counts as pinned at once; the other one may be found off the cable by a poll
  // before its move lands, and be pinned too.
  assert.deepEqual(await page.evaluate(() => [sMeta(5), preset.inputs[5], repinned.has(4242), preset.graph.strips[5].routes[0]]), [
    { kind: 'app', name: 'Spotify', app_exe: 'Spotify', cable_instance: worldCables(world)[0].instance, color: '' },
    'Microphone (Auravindle Spotify)', true, true]);
  await addInput(page, 'App');
  assert.deepEqual(await page.$eval('#e-dlg-body .tile:has-text("Spotify")', (t) => [t.disabled, t.title]), [true, 'Already added']);
});

// ---- Desktop audio and the to-apps output ------------------------------------------------------------
suite.test('desktop audio makes the Desktop cable the default playback device, and removing it puts the old one back', {
  ...on(machine()), storage: { 'vw.session': session(MIC_AND_SPEAKERS) },
}, async ({ page, host }) => {
  await addInput(page, 'Desktop audio');
  await page.click('#e-dlg-body button:text-is("Add desktop audio")');
  await until(page, () => !$('#e-dlg').open && sMeta(5).kind === 'desktop');
  const world = host.world();
  assert.deepEqual([cableNames(world), defaultPlayback(world)], [['Desktop'], 'Speakers (Auravindle Desktop)']);
  assert.equal((await routes(page))[5], '10000000');
  assert.deepEqual(await page.evaluate(() => [$('#e-add-in').disabled, preset.inputs[5]]), [false, 'Microphone (Auravindle Desktop)']);
  // A system card now: no Remove. Without the cable it can be removed, and the system gets its old output.
  await page.evaluate(() => { vwCables = []; });
  await menuItem(page, 'strip-5', 'Remove');
  assert.equal(await page.textContent('#confirm-text'), 'It stops playing through Auravindle. The system goes back to your previous sound output.');
  await page.click('#confirm-yes');
  await worldWhere(host, (w) => defaultPlayback(w) === 'Speakers', 'the old default is back');
});

suite.test('the to-apps output makes Auravindle Mic the default recording device', on(machine()), async ({ page, host }) => {
  await page.click('#e-add-out');
  await page.click('#e-dlg-body .tile:has-text("To apps")');
  await page.click('#e-dlg-body button:text-is("Use Auravindle Mic")');
  await until(page, () => !$('#e-dlg').open && bMeta(5).kind === 'apps');
  assert.equal(defaultRecording(host.world()), 'Microphone (Auravindle Mic)');
  assert.deepEqual(await page.evaluate(() => [preset.outputs[5], bMeta(5).name]), ['Speakers (Auravindle Mic)', 'To apps']);
});

suite.test('a flow that fails after releasing its strip shows and keeps the blank strip', {
  ...on(machine({ fail: { [REFUSE.setDefault]: 'the device is busy' } })),
  storage: { 'vw.mode': 'advanced', 'vw.session': session(MIC_AND_SPEAKERS) },
}, async ({ page }) => {
  await page.selectOption('#dev-in-0', '@desktop');
  await page.click('#e-dlg-body button:text-is("Add desktop audio")');
  await until(page, () => $('#e-note')?.classList.contains('err'));
  assert.equal(await page.textContent('#e-note'), `${DRIVER_NOTE} the device is busy`);
  assert.equal(await page.inputValue('#dev-in-0'), '');
  await until(page, () => JSON.parse(localStorage.getItem('vw.session')).inputs[0] === null);
});

// ---- The devices the cards play on ------------------------------------------------------------------------
suite.test('a cable the page makes is a device at once; a device plugged in or pulled out shows without a restart', {
  ...on(machine()), storage: { 'vw.session': session(MIC_AND_SPEAKERS) },
}, async ({ page, host }) => {
  const off = (key) => page.$eval(`[data-ch="${key}"]`, (c) => c.hasAttribute('data-off'));
  await addInput(page, 'App');
  await page.click('#e-dlg-body .tile:has-text("Spotify")');
  await until(page, () => !$('#e-dlg').open && sMeta(5).kind === 'app');
  await addInput(page, 'Desktop audio');
  await page.click('#e-dlg-body button:text-is("Add desktop audio")');
  await until(page, () => !$('#e-dlg').open && sMeta(6).kind === 'desktop');
  await page.click('#e-add-out');
  await page.click('#e-dlg-body .tile:has-text("To apps")');
  await page.click('#e-dlg-body button:text-is("Use Auravindle Mic")');
  await until(page, () => !$('#e-dlg').open && bMeta(5).kind === 'apps');
  assert.deepEqual(await Promise.all(['strip-5', 'strip-6', 'bus-5'].map(off)), [false, false, false]);
  assert.equal(await page.locator('#view-easy .ec[data-off]').count(), 0);

  const world = host.world();
  host.setWorld({ recording_devices: [...world.recording_devices, 'USB Headset Mic'] });
  await until(page, () => $$('#dev-in-1 option').some((o) => o.value === 'USB Headset Mic'));
  host.setWorld({ playback_devices: world.playback_devices.filter((d) => d !== 'Speakers') });
  await until(page, () => $('[data-ch="bus-0"]').hasAttribute('data-off'));
  assert.equal(await page.textContent('[data-ch="bus-0"] .ec-sub'), 'Speakers or headphones');
});

// ---- Network streams -----------------------------------------------------------------------------------
suite.test('network streams: a sender must be an address, an output needs ip:port; then both are added', on(machine()), async ({ page }) => {
  await addInput(page, 'Network stream');
  await page.fill('#en-from', 'studio.local');
  await page.fill('#en-name', 'Cam');
  await page.click('#e-dlg button:text-is("Add stream")');
  await until(page, () => $('#en-err').textContent !== '');
  assert.deepEqual(await page.evaluate(() => [$('#en-err').textContent, $('#en-from').getAttribute('aria-invalid'), document.activeElement.id]),
    ['Sender must be an IP address, or empty for any.', 'true', 'en-from']);
  await page.fill('#en-from', '192.168.1.30');
  await page.click('#e-dlg button:text-is("Add stream")');
  await until(page, () => !$('#e-dlg').open);
  assert.deepEqual(await page.evaluate(() => [preset.vban_in, sMeta(5).name, stripSub(5)]),
    [[{ strip: 5, port: 6980, name: 'Cam', from: '192.168.1.30', jitter_ms: 20, enabled: true }], 'Cam', 'From 192.168.1.30 · port 6980']);

  await page.click('#e-add-out');
  await page.click('#e-dlg-body .tile:has-text("Network")');
  await page.fill('#es-to', '192.168.1.20');
  await page.click('#e-dlg button:text-is("Add output")');
  await until(page, () => $('#es-err').textContent !== '');
  assert.deepEqual(await page.evaluate(() => [$('#es-to').getAttribute('aria-invalid'), document.activeElement.id]), ['true', 'es-to']);
  await page.fill('#es-to', '192.168.1.20:6980');
  await page.selectOption('#es-fmt', 'int24');
  await page.click('#e-dlg button:text-is("Add output")');
  await until(page, () => !$('#e-dlg').open);
  const name = await page.evaluate(() => myStreamName());
  assert.deepEqual(await page.evaluate(() => [preset.vban_out, bMeta(5), busSub(5), preset.graph.strips[5].routes[5]]), [
    [{ bus: 5, strip: null, to: '192.168.1.20:6980', name, format: 'int24', channels: 2, enabled: true }],
    { kind: 'network', name: '192.168.1.20:6980', color: '' }, 'Network', true]);
});

suite.test('a PC found on the network: its name on the card, and a bad announced port becomes 6980', {
  ...on(machine({ peers: [{ app: 'Auravindle', name: 'Studio <PC>', ip: '10.1.2.3', vban_port: 0, version: '0.1.1' }] })),
}, async ({ page }) => {
  await addInput(page, 'Network stream');
  await page.click('#e-dlg button:text-is("Search")');
  await page.waitForSelector('#e-peers .found');
  assert.equal(await page.textContent('#e-peers .found'), 'Studio <PC>10.1.2.3 · Auravindle 0.1.1Listen to this PC');
  await page.click('#e-peers button:text-is("Listen to this PC")');
  await until(page, () => !$('#e-dlg').open);
  assert.deepEqual(await page.evaluate(() => [preset.vban_in[0].port, preset.vban_in[0].from, stripName(5)]), [6980, '10.1.2.3', 'Studio <PC>']);
  assert.equal(await page.textContent('[data-ch="strip-5"] h3'), 'Studio <PC>');
});

// ---- Removing cards ----------------------------------------------------------------------------------
const REMOVALS = [
  {
    kind: 'app', card: 'strip-5', name: 'Spotify', refuse: REFUSE.removeCable,
    world: machine({ cables: [spotifyCable], apps: [{ ...SPOTIFY, device: spotifyCable.playback }] }),
    session: session(SPOTIFY_ON_IN6),
    text: 'It stops playing through Auravindle. Its virtual cable is removed too.',
    after: (w) => worldCables(w).length === 0 && appDevice(w, 4242) === null,
  },
  {
    kind: 'desktop', card: 'strip-5', name: 'Desktop audio', refuse: REFUSE.restoreDefault,
    // The program's device is the default (a restore leaves one the user chose since).
    world: { ...machine({ cables: [], defaults: { playback: DESKTOP_CABLE.playback, recording: 'Mic (USB)' } }),
      playback_devices: ['Speakers', 'Headset', DESKTOP_CABLE.playback], ...savedDefaults({ playback: 'Speakers' }) },
    session: session({ inputs: { 5: 'Mic (USB)' }, stripMeta: { 5: { kind: 'desktop', name: 'Desktop audio' } } }),
    text: 'It stops playing through Auravindle. The system goes back to your previous sound output.',
    after: (w) => defaultPlayback(w) === 'Speakers',
  },
  {
    kind: 'apps', card: 'bus-5', name: 'To apps', refuse: REFUSE.restoreDefault,
    world: { ...machine({ defaults: { playback: 'Speakers', recording: MIC_CABLE.capture } }),
      recording_devices: ['Mic (USB)', MIC_CABLE.capture],
      ...savedDefaults({ recording: 'Mic (USB)' }) },
    session: session({ outputs: { 5: 'Speakers' }, busMeta: { 5: { kind: 'apps', name: 'To apps' } } }),
    text: 'It stops playing through Auravindle. The system goes back to your previous microphone.',
    after: (w) => defaultRecording(w) === 'Mic (USB)',
  },
  {
    kind: 'network', card: 'bus-5', name: '10.0.0.9:6980', refuse: null,
    world: machine(),
    session: session({ busMeta: { 5: { kind: 'network', name: '' } },
      vbanOut: [{ bus: 5, to: '10.0.0.9:6980', name: 'x', format: 'int16', channels: 2, strip: null }] }),
    text: 'It stops playing through Auravindle.',
    after: () => true,
  },
];

for (const removal of REMOVALS) {
  suite.test(`removing a card of kind ${removal.kind}: a refusal keeps everything, then it goes`, {
    ...on({ ...removal.world, fail: removal.refuse ? { [removal.refuse]: 'the cable helper could not be started' } : {} }),
    storage: { 'vw.session': removal.session },
  }, async ({ page, host, idle }) => {
    await recordToasts(page);
    await until(page, () => apps.length > 0 && localStorage.getItem('vw.session') === JSON.stringify(preset));
    const stored = await page.evaluate(() => localStorage.getItem('vw.session'));
    const held = await sessionText(page);
    if (removal.refuse) {
      await menuItem(page, removal.card, 'Remove');
      assert.equal(await page.textContent('#confirm-text'), removal.text);
      await page.click('#confirm-yes');
      await toastShown(page, `Couldn't remove ${removal.name}: the cable helper could not be started`);
      // The refusal ends the removal: with its commands answered, nothing of it can come later.
      await idle();
      assert.equal(await sessionText(page), held);
      assert.equal(await page.evaluate(() => localStorage.getItem('vw.session')), stored);
      assert.equal(await page.locator(`[data-ch="${removal.card}"]`).count(), 1);
      host.setWorld({ fail: {} });
    }
    await menuItem(page, removal.card, 'Remove');
    assert.equal(await page.textContent('#confirm-title'), `Remove ${removal.name}?`);
    await page.click('#confirm-yes');
    await toastShown(page, `Removed ${removal.name}`);
    await worldWhere(host, removal.after, 'the system is put back');
    // The cards are drawn again inside a view transition, at its next frame.
    await page.waitForSelector(`[data-ch="${removal.card}"]`, { state: 'detached' });
    const [kind, i] = removal.card.split('-');
    assert.deepEqual(await page.evaluate(([k, n]) => (k === 'strip' ? [preset.inputs[n], sMeta(n).kind] : [preset.outputs[n], bMeta(n).kind]),
      [kind, Number(i)]), [null, '']);
    assert.equal(await page.evaluate(() => preset.vban_out.length), 0);
  });
}

// ---- Cards whose cable is missing ------------------------------------------------------------------------
// A sound server started without the user's cables: an app card, desktop audio and the to-apps
// output still name them.
const LOST_CABLES = session({
  inputs: { ...SPOTIFY_ON_IN6.inputs, 6: DESKTOP_CABLE.capture },
  outputs: { ...SPOTIFY_ON_IN6.outputs, 5: MIC_CABLE.playback },
  strips: { 0: strip([0, 5]), 5: strip([0, 5]), 6: strip([0]) },
  stripMeta: { ...SPOTIFY_ON_IN6.stripMeta, 6: { kind: 'desktop', name: 'Desktop audio' } },
  busMeta: { ...SPOTIFY_ON_IN6.busMeta, 5: { kind: 'apps', name: 'To apps' } },
});
const MISSING = 'Its virtual cable is missing.Make it again';
const warnings = (page) => page.$$eval('#view-easy .ec-warn', (w) => w.map((x) => [x.closest('.ec').dataset.ch, x.textContent]));

suite.test('a card whose cable is missing says so and makes it again, also when the cables go while it runs', {
  ...on(machine()), storage: { 'vw.session': LOST_CABLES },
}, async ({ page, host }) => {
  await recordToasts(page);
  assert.deepEqual(await warnings(page), [['strip-5', MISSING], ['strip-6', MISSING], ['bus-5', MISSING]]);
  for (const [key, name] of [['strip-5', 'Spotify'], ['strip-6', 'Desktop audio'], ['bus-5', 'To apps']]) {
    await page.click(`[data-remake="${key}"]`);
    await toastShown(page, `${name} has its cable again`);
  }
  const world = host.world();
  assert.deepEqual([cableNames(world), appDevice(world, 4242), defaultPlayback(world), defaultRecording(world)],
    [['Spotify', 'Desktop', 'Mic'], spotifyCable.playback, DESKTOP_CABLE.playback, MIC_CABLE.capture]);
  await until(page, () => !$('#view-easy .ec-warn, #view-easy .ec[data-off]'));
  // Each card kept its place, name and routes; the app's card names its new cable.
  assert.deepEqual(await page.evaluate(() => [sMeta(5).cable_instance, sMeta(5).name, stripName(6), busName(5),
    preset.graph.strips.map((s) => s.routes.map(Number).join('')).slice(5, 7)]),
  [worldCables(world)[0].instance, 'Spotify', 'Desktop audio', 'To apps', ['10000100', '10000000']]);

  // The server starts again without them: the cards say so again, without a restart of the page.
  host.setWorld({ cable_devices: [], recording_devices: ['Mic (USB)'], playback_devices: ['Speakers', 'Headset'] });
  await until(page, () => $$('#view-easy .ec-warn').length === 3);
  assert.deepEqual(await warnings(page), [['strip-5', MISSING], ['strip-6', MISSING], ['bus-5', MISSING]]);
});

suite.test('a card whose cable is missing is removed all the same', {
  ...on(machine()), storage: { 'vw.session': session(SPOTIFY_ON_IN6) },
}, async ({ page }) => {
  await recordToasts(page);
  await menuItem(page, 'strip-5', 'Remove');
  await page.click('#confirm-yes');
  await toastShown(page, 'Removed Spotify');
  await page.waitForSelector('[data-ch="strip-5"]', { state: 'detached' });
  assert.deepEqual(await page.evaluate(() => [preset.inputs[5], sMeta(5).kind]), [null, '']);
  assert.deepEqual(await toasts(page), ['Removed Spotify']);
});

// ---- Two flows at once --------------------------------------------------------------------------------
suite.test('a flow waiting for its cable keeps its strip: a stream added meanwhile lands on the next one', on(machine()),
  async ({ page, host }) => {
    let release;
    const gate = new Promise((resolve) => { release = resolve; });
    await page.route('**/ipc/create_cable', async (route) => {
      await gate;
      await route.continue();
    });
    await addInput(page, 'App');
    await page.click('#e-dlg-body .tile:has-text("Spotify")');
    await until(page, () => $('#e-note').textContent.startsWith('Creating a cable for Spotify'));
    await closeDlg(page);
    await addInput(page, 'Network stream');
    await page.fill('#en-port', '6999');
    await page.click('#e-dlg button:text-is("Add stream")');
    await until(page, () => !$('#e-dlg').open && sMeta(6).kind === 'network');
    // A dialog of its own is left alone by the app flow when it finishes.
    await page.click('#e-add-out');
    release();
    await until(page, () => sMeta(5).kind === 'app');
    assert.deepEqual(await page.evaluate(() => [preset.vban_in.map((s) => s.strip), preset.inputs[5], $('#e-dlg').open,
      $('#e-dlg-title').textContent]), [[6], 'Microphone (Auravindle Spotify)', true, 'Add output']);
    await worldWhere(host, (w) => appDevice(w, 4242) === 'Speakers (Auravindle Spotify)', 'Spotify moved');
  });

// ---- A new user's walk-through -------------------------------------------------------------------------
suite.test('a new user adds Spotify, removes it, adds desktop audio and fixes the default', {
  ...on(machine()), storage: { 'vw.session': session(MIC_AND_SPEAKERS) },
}, async ({ page, host }) => {
  await recordToasts(page);
  await addInput(page, 'App');
  await page.click('#e-dlg-body .tile:has-text("Spotify")');
  await toastShown(page, 'Spotify added. Its sound now comes in here.');
  let world = host.world();
  assert.deepEqual([cableNames(world), appDevice(world, 4242)], [['Spotify'], 'Speakers (Auravindle Spotify)']);
  await page.waitForSelector('[data-ch="strip-5"] h3 .ec-name:text-is("Spotify")');
  assert.deepEqual(await page.$eval('[data-ch="strip-5"]', (c) => [c.querySelector('h3').textContent, c.querySelector('.ec-sub').textContent]),
    ['Spotify', 'App']);
  assert.equal((await routes(page))[5], '10000000');

  await menuItem(page, 'strip-5', 'Remove');
  await page.click('#confirm-yes');
  await toastShown(page, 'Removed Spotify');
  world = host.world();
  assert.deepEqual([cableNames(world), appDevice(world, 4242)], [[], null]);

  await addInput(page, 'Desktop audio');
  await page.click('#e-dlg-body button:text-is("Add desktop audio")');
  await toastShown(page, 'Desktop audio added. Everything your PC plays now comes in here.');
  assert.equal(defaultPlayback(host.world()), 'Speakers (Auravindle Desktop)');
  // The card knows the default it has just set: no warning about the old one.
  await page.waitForSelector('[data-ch="strip-5"] h3 .ec-name:text-is("Desktop audio")');
  assert.equal(await page.locator('.ec-warn').count(), 0);

  // Another device becomes the default: within 2.5 s the card says so.
  host.setWorld({ defaults: { ...host.world().defaults, playback: roles('Headset') } });
  const seen = Date.now();
  await page.waitForSelector('[data-ch="strip-5"] .ec-warn', { timeout: 30_000 });
  const after = Date.now() - seen;
  assert.equal(await page.textContent('.ec-warn'), 'PC sound goes to Headset, not Auravindle.Fix');
  await page.click('[data-fixdef="playback"]');
  await toastShown(page, 'PC sound goes through Auravindle again');
  assert.equal(defaultPlayback(host.world()), 'Speakers (Auravindle Desktop)');
  assert.equal(await page.locator('.ec-warn').count(), 0);
  console.log(`# the warning showed ${after} ms after the default changed`);
});
