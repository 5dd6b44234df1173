// The easy view: the mode, the cards with their counts, empty states and meters, the power
// switch, the card menu, the console's source pickers, the system cables, the default-device
// warnings, app pinning and the easy poll; screenshots in both themes and a narrow window.

import assert from 'node:assert/strict';

import { pageSuite } from './harness.mjs';
import {
  DESKTOP_CABLE, MIC_AND_SPEAKERS, cable, MIC_CABLE, REFUSE, SPOTIFY, SPOTIFY_ON_IN6, appDevice, defaultPlayback, machine, machinePatch, recordToasts,
  session, spotifyCable, strip, toastShown, toasts, until, worldCables, worldWhere,
} from './easy-fixtures.mjs';
import { fence } from './mixer-fixtures.mjs';
import { keepScreenshot, near, pixel, restingScreenshot, tokenRgb } from './pixels.mjs';

const suite = pageSuite({ world: machine() });
const on = (world) => ({ beforeLoad: () => suite.host.setWorld(world) });

const cards = (page, list) => page.$$eval(`#${list} .ec`, (all) => all.map((c) => [c.dataset.ch, c.querySelector('h3').textContent,
  c.querySelector('.ec-sub').textContent]));

for (const [stored, expected] of [['advanced', 'advanced'], ['garbage', 'easy'], [{}, 'easy'], [undefined, 'easy']]) {
  suite.test(`a stored mode of ${JSON.stringify(stored)} starts ${expected}`,
    { ...on(machine()), storage: stored === undefined ? {} : { 'vw.mode': stored } }, async ({ page, calls }) => {
      assert.equal(await page.evaluate(() => document.body.dataset.mode), expected);
      const button = expected === 'easy' ? 'Advanced mixer' : 'Easy mode';
      await until(page, (text) => document.querySelector('#mode').textContent === text, button);
      assert.equal(await page.isVisible('#view-easy'), expected === 'easy');
      assert.equal(await page.isVisible('#go'), expected === 'advanced');
      if (expected !== 'advanced') return;
      // Switching to the easy view stores it and asks for the apps at once.
      const before = calls('apps').length;
      await page.click('#mode');
      await until(page, () => document.body.dataset.mode === 'easy');
      assert.equal(await page.evaluate(() => localStorage.getItem('vw.mode')), '"easy"');
      await fence(page);
      assert.ok(calls('apps').length > before);
    });
}

suite.test('with nothing used both lists show their empty states and both add buttons work', on(machine()), async ({ page }) => {
  assert.deepEqual(await page.$$eval('.easy-col .empty', (e) => e.map((x) => x.textContent)),
    ['No inputs yetAdd your microphone, an app or PC sound.', 'No outputs yetAdd speakers, headphones or the network.']);
  assert.deepEqual(await page.evaluate(() => [$('#e-ins-n').textContent, $('#e-outs-n').textContent,
    $('#e-add-in').disabled, $('#e-add-out').disabled]), ['', '', false, false]);
  await page.click('#e-add-out');
  assert.deepEqual(await page.$$eval('#e-dlg-body .tile b', (t) => t.map((x) => x.textContent)),
    ['Speakers or headphones', 'To apps (calls/recording)', 'Network']);
});

suite.test('cards name and describe their slots, damaged descriptions included', {
  ...on(machine()),
  storage: {
    'vw.session': session({
      inputs: { 0: 'Mic (USB)', 3: 'Gone mic' },
      outputs: { 0: 'Speakers', 2: 'Headset' },
      stripMeta: { 0: { kind: 'device', name: 'Voice', color: '#e5484d' }, 3: { kind: 'bogus', color: 'red' }, 7: { kind: 'device', name: 'Spare' } },
      busMeta: { 2: { kind: 'toaster' } },
      vbanIn: [{ strip: 5, port: 6990, name: '', from: '' }, { strip: 6, port: 7000, name: 'Studio<b>', from: '10.0.0.2' }],
      vbanOut: [{ bus: 2, to: '10.0.0.9:6980', name: 'x', format: 'int16', channels: 2, strip: null },
        { bus: 4, to: '10.0.0.7:6980', name: 'y', format: 'int16', channels: 2, strip: null }],
    }),
  },
}, async ({ page }) => {
  assert.deepEqual(await cards(page, 'e-ins'), [
    ['strip-0', 'Voice', 'Mic (USB)'],
    ['strip-3', 'Gone mic', 'Microphone or device'],
    ['strip-5', 'Network stream', 'From any PC · port 6990'],
    ['strip-6', 'Studio<b>', 'From 10.0.0.2 · port 7000'],
    ['strip-7', 'Spare', 'No device'],
  ]);
  assert.deepEqual(await cards(page, 'e-outs'), [
    ['bus-0', 'Speakers', 'Speakers or headphones'],
    ['bus-2', 'Headset', 'Speakers or headphones'],
    ['bus-4', '10.0.0.7:6980', 'Network'],
  ]);
  assert.deepEqual(await page.evaluate(() => [$('#e-ins-n').textContent, $('#e-outs-n').textContent]), ['5 of 8', '3 of 8']);
  // A tag that is no colour shows none; a device that is not plugged in marks the card.
  assert.deepEqual(await page.$$eval('#e-ins .ec', (all) => all.map((c) => [c.classList.contains('tagged'), c.style.getPropertyValue('--tag'),
    c.hasAttribute('data-off'), c.querySelector('.ec-icon use').getAttribute('href')])), [
    [true, '#e5484d', false, '#i-mic'], [false, '', true, '#i-mic'], [false, '', false, '#i-network'],
    [false, '', false, '#i-network'], [false, '', true, '#i-mic']]);
  // A bus with a device and a stream of its own: a device card with its send switch.
  assert.deepEqual(await page.$$eval('[data-ch="bus-2"] .net-pill', (p) => p.map((x) => [x.getAttribute('role'), x.dataset.netsw,
    x.getAttribute('aria-checked'), x.getAttribute('aria-label'), x.title, x.textContent])),
  [['switch', '0', 'true', 'Send Headset over the network', 'Network: 10.0.0.9:6980', 'On']]);
});

suite.test('eight used inputs read 8 of 8 and Add input is disabled', {
  ...on(machine()),
  storage: { 'vw.session': session({ stripMeta: Object.fromEntries([0, 1, 2, 3, 4, 5, 6, 7].map((i) => [i, { kind: 'device' }])) }) },
}, async ({ page }) => {
  assert.deepEqual(await page.evaluate(() => [$('#e-ins-n').textContent, $('#e-add-in').disabled, $('#e-add-out').disabled]),
    ['8 of 8', true, false]);
  // A flow started otherwise (a retry) says why.
  await recordToasts(page);
  await page.evaluate(() => addDesktop());
  assert.deepEqual(await toasts(page), ['All 8 inputs are in use. Remove one first.']);
});

suite.test('cards are named for assistive technology', { ...on(machine()), storage: { 'vw.session': session(MIC_AND_SPEAKERS) } },
  async ({ page }) => {
    const card = page.locator('[data-ch="strip-0"]');
    assert.equal(await page.getByRole('article', { name: 'Mic (USB)' }).count(), 1);
    assert.equal(await card.getByRole('slider', { name: 'Mic (USB) volume' }).count(), 1);
    assert.equal(await card.getByRole('button', { name: 'Mute Mic (USB)' }).count(), 1);
    assert.deepEqual(await page.evaluate(() => [$('#e-power').getAttribute('aria-pressed'),
      $('#e-power').getAttribute('aria-describedby'), $('#e-power-sub').textContent]), ['false', 'e-power-sub', 'Turn on to start']);
    assert.equal(await page.getByRole('button', { name: 'Audio is off', exact: true }).count(), 1);
    // The card's slider is another copy of the console fader.
    await card.getByRole('slider').fill('-60');
    await until(page, () => $('[data-db="strip-0"]').textContent === '\u22126.0 dB');
    await card.getByRole('button', { name: 'Mute Mic (USB)' }).click();
    await until(page, () => $('#view-mixer [data-mute="strip-0"]').getAttribute('aria-pressed') === 'true');
  });

suite.test('the power switch starts and stops audio and says what the engine does', {
  ...on(machine()), storage: { 'vw.session': session(MIC_AND_SPEAKERS) },
}, async ({ page }) => {
  await page.click('#e-power');
  const sub = await until(page, () => $('#e-power').getAttribute('aria-pressed') === 'true' && $('#e-power-sub').textContent);
  assert.match(sub, /^Playing at \d+ kHz$/);
  assert.equal(await page.textContent('#e-power-text'), 'Audio is on');
  await page.click('#e-power');
  await until(page, () => $('#e-power').getAttribute('aria-pressed') === 'false');
  assert.deepEqual(await page.evaluate(() => [$('#e-power-text').textContent, $('#e-power-sub').textContent]), ['Audio is off', 'Turn on to start']);
});

suite.test('easy meters follow the meter state with transforms only', { ...on(machine()), storage: { 'vw.session': session(MIC_AND_SPEAKERS) } },
  async ({ page }) => {
    const drawn = await page.evaluate(() => {
      shown[0] = 0.5;
      held[8] = 0.25;
      drawEasyMeters();
      return [$('#view-easy [data-lvl="0"]').style.transform, $('#view-easy [data-hold="8"]').style.transform,
        $('#view-easy [data-hold="8"]').style.opacity];
    });
    assert.deepEqual(drawn, ['scaleX(0.5)', 'translateX(-75%)', '1']);
    // In the advanced mode the easy meters stand still.
    const [drawnLast, still] = await page.evaluate(() => {
      setMode('advanced');
      const last = $('#view-easy [data-lvl="0"]').style.transform;
      shown[0] = 0.9;
      drawEasyMeters();
      return [last, $('#view-easy [data-lvl="0"]').style.transform];
    });
    assert.equal(still, drawnLast);
    assert.notEqual(still, 'scaleX(0.1)');
  });

suite.test('a redraw keeps the cards it does not change, in order, and the focus in them', {
  ...on(machine()),
  storage: { 'vw.session': session({ ...MIC_AND_SPEAKERS, stripMeta: { 0: { kind: 'device' }, 2: { kind: 'device', name: 'Line' }, 5: { kind: 'device', name: 'Spare' } } }) },
}, async ({ page }) => {
  const result = await page.evaluate(() => {
    const before = { mic: $('[data-ch="strip-0"]'), spare: $('[data-ch="strip-5"]') };
    $('[data-ch="strip-0"] [data-mute]').focus();
    bMeta(0).name = 'Room';
    putStrip(2, null, {});
    putStrip(3, null, { kind: 'device', name: 'Guitar' });
    renderEasy();
    return {
      keys: $$('#e-ins .ec').map((c) => c.dataset.ch),
      kept: [$('[data-ch="strip-0"]') === before.mic, $('[data-ch="strip-5"]') === before.spare],
      focus: document.activeElement.dataset.mute,
      names: $$('#view-easy .ec h3').map((h) => h.textContent),
      meters: $$('#view-easy [data-lvl]').length,
    };
  });
  assert.deepEqual(result, { keys: ['strip-0', 'strip-3', 'strip-5'], kept: [true, true], focus: 'strip-0',
    names: ['Mic (USB)', 'Guitar', 'Spare', 'Room'], meters: 4 });
});

// Every write to the view is style and layout work for the page, on every redraw.
suite.test('a redraw with nothing changed writes nothing to the view', {
  ...on(machine()), storage: { 'vw.session': session(MIC_AND_SPEAKERS) },
}, async ({ page }) => {
  const written = await page.evaluate(() => {
    renderEasy();
    const observer = new MutationObserver(() => {});
    observer.observe($('#view-easy'), { subtree: true, childList: true, attributes: true, characterData: true });
    renderEasy();
    return observer.takeRecords().map((r) => `${r.type} ${r.target.id || r.target.parentElement?.id || r.target.nodeName} ${r.attributeName ?? ''}`.trim());
  });
  assert.deepEqual(written, []);
});

suite.test('the card menu: items, keys, and focus back on its button', {
  ...on(machine()), storage: { 'vw.session': session(MIC_AND_SPEAKERS) },
}, async ({ page }) => {
  const button = page.locator('[data-menu="strip-0"]');
  assert.deepEqual(await button.evaluate((b) => [b.getAttribute('aria-haspopup'), b.getAttribute('aria-expanded'), b.getAttribute('aria-label')]),
    ['menu', 'false', 'More for Mic (USB)']);
  await button.click();
  const menu = page.getByRole('menu', { name: 'More for Mic (USB)' });
  assert.deepEqual(await menu.getByRole('menuitem').allTextContents(),
    ['Tone…', 'Plays on…', 'Send over network…', 'Name and colour…', 'Remove']);
  assert.equal(await button.getAttribute('aria-expanded'), 'true');
  const focused = () => page.evaluate(() => document.activeElement.textContent);
  assert.equal(await focused(), 'Tone…');
  await page.keyboard.press('ArrowUp');
  assert.equal(await focused(), 'Remove');
  await page.keyboard.press('ArrowDown');
  assert.equal(await focused(), 'Tone…');
  await page.keyboard.press('End');
  await page.keyboard.press('Home');
  await page.keyboard.press('ArrowDown');
  assert.equal(await focused(), 'Plays on…');
  await page.keyboard.press('Escape');
  await until(page, () => document.activeElement?.dataset.menu === 'strip-0');
  assert.equal(await button.getAttribute('aria-expanded'), 'false');
  // A bus card has no "Plays on…".
  await page.click('[data-menu="bus-0"]');
  assert.deepEqual(await page.locator('#e-menu [role="menuitem"]').allTextContents(),
    ['Tone…', 'Send over network…', 'Name and colour…', 'Remove']);
});

suite.test('the open menu\'s own button closes it for good; another card\'s button opens that card\'s menu', {
  ...on(machine()), storage: { 'vw.session': session(MIC_AND_SPEAKERS) },
}, async ({ page }) => {
  const open = () => page.evaluate(() => $('#e-menu').matches(':popover-open'));
  await page.click('[data-menu="strip-0"]');
  assert.equal(await open(), true);
  await page.click('[data-menu="strip-0"]');
  await fence(page);
  assert.equal(await open(), false);
  await page.click('[data-menu="strip-0"]');
  assert.equal(await open(), true);
  await page.click('[data-menu="bus-0"]');
  assert.equal(await open(), true);
  assert.equal(await page.getAttribute('#e-menu', 'aria-label'), 'More for Speakers');
});

suite.test('the menu stays inside the window: above its button near the bottom, 8 px in at the right', {
  ...on(machine()), storage: { 'vw.session': session(MIC_AND_SPEAKERS) }, viewport: { width: 900, height: 600 },
}, async ({ page }) => {
  const place = (style) => page.evaluate((css) => {
    const button = $('[data-menu="bus-0"]');
    button.style.cssText = `position:fixed;${css}`;
    button.click();
    const r = button.getBoundingClientRect();
    const m = $('#e-menu').getBoundingClientRect();
    $('#e-menu').hidePopover();
    return { r: [r.top, r.bottom, r.right], left: parseFloat($('#e-menu').style.left), top: parseFloat($('#e-menu').style.top),
      width: m.width, height: m.height, viewport: [document.documentElement.clientWidth, document.documentElement.clientHeight] };
  }, style);
  const low = await place('left:300px;bottom:4px');
  assert.equal(low.top, low.r[0] - low.height - 4);
  const high = await place('left:300px;top:40px');
  assert.equal(high.top, high.r[1] + 4);
  assert.equal(high.left, high.r[2] - high.width);
  const right = await place('right:0;top:40px');
  assert.equal(right.left, right.viewport[0] - right.width - 8);
});

suite.test('a system card has no Remove; without its cable it has', {
  ...on(machine({ cables: [DESKTOP_CABLE] })),
  storage: { 'vw.session': session({ inputs: { 5: DESKTOP_CABLE.capture }, stripMeta: { 5: { kind: 'desktop', name: 'Desktop audio' } } }) },
}, async ({ page }) => {
  await until(page, () => vwCables.length === 1);
  await page.click('[data-menu="strip-5"]');
  assert.deepEqual(await page.locator('#e-menu [role="menuitem"]').allTextContents(),
    ['Tone…', 'Plays on…', 'Send over network…', 'Name and colour…']);
  await page.keyboard.press('Escape');
  await page.evaluate(() => { vwCables = []; });
  await page.click('[data-menu="strip-5"]');
  assert.equal(await page.locator('#e-menu [role="menuitem"]:text-is("Remove")').count(), 1);
});

// ---- The console's source pickers ----------------------------------------------------------------------
const advanced = { 'vw.mode': 'advanced' };

suite.test('picking the current source sends nothing; desktop audio on another strip cannot be picked', {
  ...on(machine({ cables: [DESKTOP_CABLE] })),
  storage: { ...advanced, 'vw.session': session({ ...MIC_AND_SPEAKERS, inputs: { 0: 'Mic (USB)', 5: DESKTOP_CABLE.capture },
    stripMeta: { 0: { kind: 'device' }, 5: { kind: 'desktop', name: 'Desktop audio' } } }) },
}, async ({ page, commands }) => {
  // The console is drawn again once the cables are known.
  await until(page, () => vwCables.length === 1);
  await fence(page);
  const before = commands.length;
  await page.selectOption('#dev-in-0', 'Mic (USB)');
  await page.selectOption('#dev-in-5', '@cur');
  await fence(page);
  // Only the page's own timers (polls and the update check ten seconds after loading) and the fence.
  const timed = ['meters', 'apps', 'default_status', 'status', 'poll_events', 'media', 'check_update'];
  assert.deepEqual(commands.slice(before).map((c) => c.name).filter((n) => !timed.includes(n)), ['app_version']);
  assert.deepEqual(await page.$eval('#dev-in-0 option[value="@desktop"]', (o) => [o.disabled, o.textContent]),
    [true, 'Desktop audio (on In 6)']);
  // The cable's ends are no devices to pick.
  assert.deepEqual(await page.$$eval('#dev-in-0 option', (o) => o.map((x) => x.value)),
    ['', 'Mic (USB)', '@app', '@desktop', '@net']);
});

suite.test('replacing an app strip asks first; yes removes its cable and sends every process back', {
  ...on(machine({ cables: [spotifyCable], apps: [{ ...SPOTIFY, device: spotifyCable.playback }, { ...SPOTIFY, pid: 4243, device: spotifyCable.playback }] })),
  storage: { ...advanced, 'vw.session': session(SPOTIFY_ON_IN6) },
}, async ({ page, host, calls }) => {
  await page.selectOption('#dev-in-5', 'Mic (USB)');
  await page.waitForSelector('#confirm[open]');
  assert.equal(await page.textContent('#confirm-title'), 'Replace Spotify?');
  await page.click('#confirm button[value="no"]');
  await fence(page);
  assert.deepEqual([calls('remove_cable'), calls('set_app_device'), await page.inputValue('#dev-in-5')], [[], [], '@cur']);

  await page.selectOption('#dev-in-5', 'Mic (USB)');
  await page.click('#confirm-yes');
  await until(page, () => preset.inputs[5] === 'Mic (USB)');
  assert.deepEqual(calls('remove_cable'), [{ instance: spotifyCable.instance }]);
  assert.deepEqual(calls('set_app_device'), [{ pid: 4242, device: null }, { pid: 4243, device: null }]);
  const world = host.world();
  assert.deepEqual([worldCables(world), appDevice(world, 4242), appDevice(world, 4243)], [[], null, null]);
  assert.deepEqual(await page.evaluate(() => [sMeta(5).kind, vwCables.length, preset.graph.strips[5].routes[0]]), ['device', 0, true]);
});

suite.test('a refused cable removal keeps the app strip and says why', {
  ...on(machine({ cables: [spotifyCable], fail: { [REFUSE.removeCable]: 'the cable helper could not be started' } })),
  storage: { ...advanced, 'vw.session': session(SPOTIFY_ON_IN6) },
}, async ({ page }) => {
  await recordToasts(page);
  const before = await page.evaluate(() => JSON.stringify(preset));
  await page.selectOption('#dev-in-5', '');
  await page.click('#confirm-yes');
  await toastShown(page, "Couldn't change In 6: the cable helper could not be started");
  assert.equal(await page.evaluate(() => JSON.stringify(preset)), before);
  assert.equal(await page.inputValue('#dev-in-5'), '@cur');
});

suite.test('the console\'s other sources open the add flow on that strip', {
  ...on(machine()), storage: { ...advanced, 'vw.session': session(MIC_AND_SPEAKERS) },
}, async ({ page }) => {
  await page.selectOption('#dev-in-2', '@net');
  // A step's first control takes the focus; one shown while a view transition runs, once it ends.
  const focusIn = () => until(page, () => $('#e-dlg').open && $('#e-dlg').contains(document.activeElement));
  await focusIn();
  assert.deepEqual(await page.evaluate(() => [$('#e-dlg-title').textContent, dlgData.at, document.activeElement.textContent]),
    ['Add a network stream', 2, 'Find']);
  assert.equal(await page.inputValue('#dev-in-2'), '');
  await page.fill('#en-port', '7001');
  await page.click('#e-dlg button:text-is("Add stream")');
  // Closed, and the close event delivered (it clears the flow's data): an opening before that
  // event would have its data and focus taken by the old closing.
  await until(page, () => !$('#e-dlg').open && dlgData.at === undefined);
  // The stream is on In 3 and nothing was routed.
  assert.deepEqual(await page.evaluate(() => [preset.vban_in, sMeta(2).kind, preset.graph.strips[2].routes.some(Boolean)]),
    [[{ strip: 2, port: 7001, name: '', from: '', jitter_ms: 20, enabled: true }], 'network', false]);
  await page.selectOption('#dev-in-3', '@app');
  await until(page, () => $('#e-dlg-title').textContent === 'Add an app');
  await focusIn();
  assert.equal(await page.evaluate(() => document.activeElement.textContent), 'SpotifyMusic');
});

// ---- System cables and the defaults -----------------------------------------------------------------
suite.test('at start-up the system cables get desktop audio on In 6 and the to-apps output on B1, routed', {
  ...on(machine({ cables: [DESKTOP_CABLE, MIC_CABLE] })),
  storage: { 'vw.session': session({ ...MIC_AND_SPEAKERS, strips: { 0: strip([]) } }) },
}, async ({ page }) => {
  await until(page, () => sMeta(5).kind === 'desktop' && bMeta(5).kind === 'apps');
  const state = await page.evaluate(() => ({
    desktop: [preset.inputs[5], sMeta(5).name, preset.graph.strips[5].routes[0], preset.graph.strips[5].routes[5]],
    apps: [preset.outputs[5], bMeta(5).name],
    mic: [preset.graph.strips[0].routes[0], preset.graph.strips[0].routes[5]],
  }));
  assert.deepEqual(state, {
    desktop: [DESKTOP_CABLE.capture, 'Desktop audio', true, false],
    apps: [MIC_CABLE.playback, 'To apps'],
    mic: [false, true],
  });
  // Both are system cards; the defaults are not theirs, so both warn.
  await page.waitForSelector('[data-ch="bus-5"] .ec-warn');
  assert.deepEqual(await page.$$eval('.ec-warn', (w) => w.map((x) => [x.getAttribute('role'), x.textContent, x.querySelector('button').dataset.fixdef])), [
    ['status', 'PC sound goes to Speakers, not Auravindle.Fix', 'playback'],
    ['status', 'Apps record from Mic (USB), not Auravindle.Fix', 'recording'],
  ]);
});

suite.test('a desktop strip whose input drifted from the cable is pointed back and keeps its name', {
  ...on(machine({ cables: [cable('Auravindle Desktop', 7)] })),
  storage: { 'vw.session': session({ inputs: { 6: 'Old name' }, stripMeta: { 6: { kind: 'desktop', name: 'PC sound', color: '#e5484d' } } }) },
}, async ({ page }) => {
  await until(page, () => preset.inputs[6] === 'Microphone (Auravindle Auravindle Desktop)');
  assert.deepEqual(await page.evaluate(() => [sMeta(6).name, sMeta(6).color, stripUsed(5)]), ['PC sound', '', false]);
});

// One turn of the easy poll on the page clock. The next turn is timed once the last one is
// answered: a poll still on its way would time it from inside the clock's run.
async function pollTurn({ page, answered }) {
  await answered('apps');
  await answered('default_status');
  await page.clock.runFor(500);
  await fence(page);
}

suite.test('the defaults are asked at most every 2 s, and a change waits while a dialog is open', {
  ...on(machine({ cables: [DESKTOP_CABLE], defaults: { playback: DESKTOP_CABLE.playback, recording: 'Mic (USB)' } })),
  storage: { 'vw.session': session() }, clock: true,
}, async (opened) => {
  const { page, host, calls, answeredOnce } = opened;
  await until(page, () => sMeta(5).kind === 'desktop');
  // Counted from start-up's own question on, which may come after the cards are drawn.
  await answeredOnce('default_status');
  const start = calls('default_status').length;
  for (let t = 0; t < 10; ++t) await pollTurn(opened);
  assert.ok(calls('default_status').length - start <= 4, `${calls('default_status').length - start} calls in 5 s`);
  assert.ok(calls('apps').length >= 5);
  assert.equal(await page.locator('.ec-warn').count(), 0);

  await page.evaluate(() => addInputDlg());
  host.setWorld(machinePatch({ defaults: { playback: 'Headset', recording: 'Mic (USB)' } }));
  for (let t = 0; t < 6; ++t) await pollTurn(opened);
  assert.equal(await page.locator('.ec-warn').count(), 0);
  await page.evaluate(() => $('#e-dlg').close());
  await pollTurn(opened);
  await pollTurn(opened);
  await page.waitForSelector('.ec-warn');
  assert.equal(await page.textContent('.ec-warn'), 'PC sound goes to Headset, not Auravindle.Fix');
});

// Start-up asks for the defaults once whatever the mode and visibility (a start in the tray);
// the poll itself asks only while the easy view shows. Start-up has ended once the poll is timed.
const startedUp = (page) => until(page, () => pollTimer !== null);

suite.test('started hidden: the warning is drawn from start-up\'s one question; becoming visible polls at once', {
  ...on(machine({ cables: [DESKTOP_CABLE] })), hidden: true, clock: true, storage: { 'vw.session': session() },
}, async ({ page, calls, answered, setHidden }) => {
  await startedUp(page);
  await answered('default_status');
  assert.deepEqual(await page.locator('.ec-warn').allTextContents(), ['PC sound goes to Speakers, not Auravindle.Fix']);
  for (let t = 0; t < 6; ++t) await page.clock.runFor(500);
  await fence(page);
  assert.deepEqual([calls('apps').length, calls('default_status').length], [0, 1]);
  await setHidden(false);
  await fence(page);
  assert.deepEqual([calls('apps').length, calls('default_status').length], [1, 2]);
});

suite.test('the advanced mode polls nothing after start-up', { ...on(machine()), storage: advanced, clock: true }, async ({ page, calls }) => {
  await startedUp(page);
  for (let t = 0; t < 6; ++t) await page.clock.runFor(500);
  await fence(page);
  assert.deepEqual([calls('apps').length, calls('default_status').length], [0, 1]);
});

suite.test('Fix makes the cable the default again; a refused fix keeps the warning', {
  ...on(machine({ cables: [DESKTOP_CABLE], defaults: { playback: 'Headset', recording: 'Mic (USB)' }, fail: { [REFUSE.setDefault]: 'no way' } })),
  storage: { 'vw.session': session({ inputs: { 5: DESKTOP_CABLE.capture }, stripMeta: { 5: { kind: 'desktop', name: 'Desktop audio' } } }) },
}, async ({ page, host }) => {
  await recordToasts(page);
  await page.click('[data-fixdef="playback"]');
  await toastShown(page, "Couldn't change the system default: no way");
  assert.equal(await page.locator('.ec-warn').count(), 1);
  host.setWorld({ fail: {} });
  await page.click('[data-fixdef="playback"]');
  await toastShown(page, 'PC sound goes through Auravindle again');
  assert.equal(await page.locator('.ec-warn').count(), 0);
  assert.equal(defaultPlayback(host.world()), DESKTOP_CABLE.playback);
});

suite.test('a drifting process of a pinned app is moved back once; apps errors are shown once each', {
  ...on(machine({ cables: [spotifyCable], apps: [{ ...SPOTIFY, device: spotifyCable.playback }, { ...SPOTIFY, pid: 5000, device: 'Speakers' }] })),
  storage: { 'vw.session': session(SPOTIFY_ON_IN6) }, clock: true,
}, async (opened) => {
  const { page, host, calls } = opened;
  await recordToasts(page);
  await until(page, () => repinned.has(5000));
  await worldWhere(host, (w) => appDevice(w, 5000) === spotifyCable.playback, 'the second process moved');
  // The user moves it back: it stays there.
  host.setWorld(machinePatch({ apps: [{ ...SPOTIFY, device: spotifyCable.playback }, { ...SPOTIFY, pid: 5000, device: 'Headset' }], cables: [spotifyCable] }));
  for (let t = 0; t < 4; ++t) await pollTurn(opened);
  assert.deepEqual(calls('set_app_device'), [{ pid: 5000, device: spotifyCable.playback }]);

  host.setWorld({ fail: { [REFUSE.listApps]: 'sound server gone' } });
  for (let t = 0; t < 4; ++t) await pollTurn(opened);
  host.setWorld({ fail: { [REFUSE.listApps]: 'sound server busy' } });
  for (let t = 0; t < 3; ++t) await pollTurn(opened);
  assert.deepEqual(await toasts(page), ["Couldn't list apps: sound server gone", "Couldn't list apps: sound server busy"]);
});

// ---- Screenshots ------------------------------------------------------------------------------------------
const SHOW = session({
  inputs: { 0: 'Mic (USB)', 5: DESKTOP_CABLE.capture, 6: spotifyCable.capture },
  outputs: { 0: 'Speakers', 5: MIC_CABLE.playback },
  strips: { 0: strip([0, 5]), 5: strip([0]), 6: strip([0, 5]) },
  stripMeta: { 0: { kind: 'device', name: 'Voice', color: '#0090ff' }, 5: { kind: 'desktop', name: 'Desktop audio' },
    6: { kind: 'app', name: 'Spotify', app_exe: 'Spotify', cable_instance: spotifyCable.instance } },
  busMeta: { 0: { kind: 'device' }, 5: { kind: 'apps', name: 'To apps' } },
  vbanOut: [{ bus: 0, to: '192.168.1.20:6980', name: 'Auravindle', format: 'int16', channels: 2, strip: null }],
});
const SHOW_WORLD = machine({
  cables: [DESKTOP_CABLE, MIC_CABLE, spotifyCable], defaults: { playback: 'Headset', recording: MIC_CABLE.capture },
  apps: [{ ...SPOTIFY, device: spotifyCable.playback }],
});

for (const [name, options] of [
  ['dark', { colorScheme: 'dark', viewport: { width: 1180, height: 760 } }],
  ['light', { colorScheme: 'light', viewport: { width: 1180, height: 760 } }],
  ['narrow', { colorScheme: 'dark', viewport: { width: 760, height: 1100 } }],
]) {
  suite.test(`screenshot: three inputs and two outputs (${name})`, {
    ...on(SHOW_WORLD), ...options, reducedMotion: 'reduce', storage: { 'vw.session': SHOW },
  }, async ({ page }) => {
    await page.waitForSelector('.ec-warn');
    const columns = await page.evaluate(() => {
      const [ins, outs] = $$('.easy-col').map((c) => c.getBoundingClientRect());
      return { side: outs.left > ins.right, below: outs.top >= ins.bottom };
    });
    assert.deepEqual(columns, name === 'narrow' ? { side: false, below: true } : { side: true, below: false });
    assert.equal(await page.locator('#view-easy .ec').count(), 5);
    keepScreenshot(`easy-${name}.png`, await page.screenshot({ fullPage: true }));
  });
}

// A narrow window with audio on and device names too long for their cards. The flowing chevrons
// are held at the middle of their movement (+2 px, fully opaque), so the probes see one frame.
const LONG_MIC = 'Microphone Array (Realtek High Definition Audio with a Very Long Name)';
const LONG_PHONES = 'Headphones (Bluetooth Hands-Free Audio with an Even Longer Name)';
const mix = (a, b, f) => a.map((c, k) => Math.round(c * f + b[k] * (1 - f)));
const distance = (a, b) => Math.hypot(...a.map((c, k) => c - b[k]));
// Found and measured in one step: elements found a step earlier may have been drawn again since.
const boxes = (page, selector) => page.evaluate((s) => [...document.querySelectorAll(s)].map((el) => {
  const r = el.getBoundingClientRect();
  return { x: r.x, y: r.y, w: r.width, h: r.height, text: el.textContent };
}), selector);

suite.test('screenshot: narrow, audio on, long names: pills keep their room, chevrons turn, the line lights', {
  colorScheme: 'dark', viewport: { width: 700, height: 900 },
  beforeLoad: () => suite.host.setWorld({ ...machine({ apps: [] }), recording_devices: [LONG_MIC] }),
  storage: {
    'vw.session': session({
      inputs: { 0: LONG_MIC }, outputs: { 0: LONG_PHONES }, strips: { 0: { ...strip([0]), mute: true } },
      stripMeta: { 0: { kind: 'device' } }, busMeta: { 0: { kind: 'device' } },
    }),
  },
}, async ({ page }) => {
  await page.click('#e-power');
  await until(page, () => running && $('#state').dataset.state === 'running');
  // The flow held at its brightest as the chevrons' own style, the animations gone: a paused
  // animation is drawn by the compositor, which on a busy machine can still show another moment
  // of it (a chevron half transparent lets the line through its box).
  await page.evaluate(async () => {
    const flows = document.getAnimations().filter((x) => x.animationName === 'flow');
    for (const a of flows) {
      a.pause();
      a.currentTime = a.effect.getTiming().delay + 900;
      a.commitStyles();
      a.cancel();
    }
    for (let k = 0; k < 2; k += 1) await new Promise(requestAnimationFrame);
  });
  const png = keepScreenshot('easy-narrow-on.png', await restingScreenshot(page));
  const [bg, accent, surface, surface3, mute] = await Promise.all(['--bg', '--accent', '--surface', '--surface-3', '--mute'].map((t) => tokenRgb(page, t)));

  // A pill ends at its title's right edge: 3 px in from it lies its padding, in its own colour.
  const heads = await boxes(page, '#view-easy .ec h3');
  assert.deepEqual(heads.map((h) => h.text), [LONG_MIC, LONG_PHONES]);
  const pillAt = (h) => pixel(png, h.x + h.w - 3, h.y + h.h / 2);
  near(pillAt(heads[0]), mix(mute, mix(surface, bg, 0.55), 0.14), 'the Muted pill beside a long name');
  near(pillAt(heads[1]), surface3, 'the No device pill beside a long name');

  // The line: its brightest row left of the chevrons is accent at 90 %.
  const [strip_] = await boxes(page, '.easy-mid');
  const column = Array.from({ length: Math.ceil(strip_.h) }, (_, k) => pixel(png, strip_.x + 8, strip_.y + k));
  const line = column.reduce((best, rgb) => (distance(rgb, bg) > distance(best, bg) ? rgb : best));
  near(line, mix(accent, bg, 0.9), 'the middle line while audio runs');

  // Each chevron is turned to point down at the outputs: its ink is wider than tall, and its
  // bottom row is the tip in the middle.
  const chevrons = await boxes(page, '.easy-mid > *');
  assert.equal(chevrons.length, 3);
  for (const [n, c] of chevrons.entries()) {
    const ink = [];
    // Inside its box, whose background hides the line.
    for (let y = Math.ceil(c.y) + 1; y < c.y + c.h - 1; y += 1) {
      for (let x = Math.ceil(c.x) + 1; x < c.x + c.w - 1; x += 1) {
        const rgb = pixel(png, x, y);
        if (distance(rgb, accent) < distance(rgb, bg)) ink.push([x, y]);
      }
    }
    assert.ok(ink.length > 0, `chevron ${n} has ink`);
    const xs = ink.map(([x]) => x);
    const ys = ink.map(([, y]) => y);
    const [left, right, top, bottom] = [Math.min(...xs), Math.max(...xs), Math.min(...ys), Math.max(...ys)];
    assert.ok(right - left > bottom - top, `chevron ${n}: ${right - left + 1} wide, ${bottom - top + 1} tall`);
    const tip = ink.filter(([, y]) => y === bottom).map(([x]) => x);
    const middle = (left + right) / 2;
    assert.ok(tip.every((x) => Math.abs(x - middle) <= 2), `chevron ${n}: tip at ${tip} is not in the middle (${middle})`);
  }
});
