// The mixer console: the fader scale, faders and their copies, mute and solo, the meters and the
// console's source pickers, on the simulated machine with a microphone and speakers.

import assert from 'node:assert/strict';

import { pageSuite } from './harness.mjs';
import { closeDlg } from './easy-fixtures.mjs';
import { ADVANCED, sentGraph, showAdvanced, wired } from './mixer-fixtures.mjs';
import { keepScreenshot, near, pixel, restingScreenshot, tokenRgb } from './pixels.mjs';

const suite = pageSuite({ world: { recording_devices: ['Mic (USB)'], playback_devices: ['Speakers'], tones: {} } });

suite.test('the fader scale: positions, readouts, boost and meter fractions', async ({ page }) => {
  const scale = await page.evaluate(() => {
    const codes = (text) => [...text].map((c) => c.codePointAt(0));
    return {
      silence: [codes(dbText(0)), toFader(0), toFader(-1)],
      unity: [dbText(1), toFader(1), boost(1)],
      half: [toFader(0.5), codes(dbText(0.5))],
      justAbove: [dbText(1.0002), boost(1.0002), boost(1.0001)],
      stepDown: codes(dbText(toGain(-5))),
      bottom: toGain(FMIN),
      loud: [dbText(10), toFader(10), toFader(1e-4), dbText(10 ** (-66 / 20))],
      meter: [levelFrac(0.001), levelFrac(1), levelFrac(2), levelFrac(NaN), levelFrac(-1)],
    };
  });
  assert.deepEqual(scale.silence, [[0x2212, 0x221e], -600, -600]);
  assert.deepEqual(scale.unity, ['0.0', 0, '']);
  assert.deepEqual(scale.half, [-60, [0x2212, 0x36, 0x2e, 0x30]]);
  assert.deepEqual(scale.justAbove, ['0.0', ' boost', '']);
  assert.deepEqual(scale.stepDown, [0x2212, 0x30, 0x2e, 0x35]);
  assert.equal(scale.bottom, 0);
  assert.deepEqual(scale.loud, ['+20.0', 120, -600, '\u221266.0']);
  assert.deepEqual(scale.meter, [0, 60 / 63, 1, 0, 0]);
});

suite.test('the console: sixteen cards in four groups with the names other views address', { storage: wired() },
  async ({ page }) => {
    assert.deepEqual(await page.$$eval('#strips .group', (groups) => groups.map((g) => [
      g.querySelector('.group-title').textContent, g.style.getPropertyValue('--n'), g.querySelectorAll('article.ch.strip').length,
    ])), [['Hardware In 1–5 · microphones and line-ins', '5', 5], ['Virtual In 6–8 · apps through virtual cables', '3', 3]]);
    assert.deepEqual(await page.$$eval('#buses .group-title', (t) => t.map((e) => e.textContent)),
      ['Hardware A1–A5 · speakers and headphones', 'Virtual B1–B3 · for calls and recording apps']);
    const strip = await page.$eval('[data-sel="strip-0"]', (card) => ({
      name: card.querySelector('h3').id,
      picker: [card.querySelector('select.dev').id, card.querySelector('select.dev').dataset.in, card.querySelector('select.dev').title],
      full: card.querySelector('.dev-full')?.textContent,
      fader: [card.querySelector('input.fader.v').dataset.gain, card.querySelector('input.fader.v').getAttribute('aria-label')],
      readout: [card.querySelector('output.db').id, card.querySelector('output.db').textContent],
      meter: [card.querySelector('.meter .cover').id, card.querySelector('.meter .hold').id, card.querySelector('button.clip').id],
      toggles: [...card.querySelectorAll('.tog')].map((b) => b.textContent + (b.dataset.mute ?? b.dataset.solo ?? b.dataset.rt)),
      routeTitle: card.querySelector('[data-rt="0-0"]').title,
      knobs: [...card.querySelectorAll('.dial-k')].map((k) => k.id),
      fx: [card.querySelector('[data-fx]').id, card.querySelector('[data-fx]').getAttribute('aria-label')],
      off: card.hasAttribute('data-off'),
    }));
    assert.deepEqual(strip, {
      name: 'sn0',
      picker: ['dev-in-0', '0', 'Mic (USB) (Mic (USB))'],
      full: 'Mic (USB)',
      fader: ['strip-0', 'In 1 volume'],
      readout: ['gs0', '0.0 dB'],
      meter: ['ms0', 'hs0', 'cs0'],
      toggles: ['Mstrip-0', 'S0', 'A10-0', 'A20-1', 'A30-2', 'A40-3', 'A50-4', 'B10-5', 'B20-6', 'B30-7'],
      routeTitle: 'Send In 1 to A1 (Speakers)',
      knobs: ['tn-strip-0-bass', 'tn-strip-0-mid', 'tn-strip-0-treble'],
      fx: ['fxb-strip-0', 'In 1 details: tone, sound shaping, gate and compressor'],
      off: false,
    });
    // A slot not in use is dimmed; its picker says so.
    assert.deepEqual(await page.$eval('[data-sel="strip-1"]', (c) => [c.hasAttribute('data-off'), c.querySelector('select').className,
      c.querySelector('select').title]), [true, 'dev none', 'No input']);
    const bus = await page.$eval('[data-sel="bus-7"]', (card) => [card.querySelector('h3').id, card.querySelector('.cover').id,
      card.querySelector('.hold').id, card.querySelector('output.db').id, card.querySelector('select').title,
      card.querySelectorAll('.tog').length, card.querySelector('.clip')]);
    assert.deepEqual(bus, ['bn7', 'mb7', 'hb7', 'gb7', 'No output device', 1, null]);
    assert.equal(await page.$eval('#dev-out-0', (s) => s.title), 'Speakers');
    assert.deepEqual(await page.$$eval('[data-sel="strip-0"] .scale span', (marks) => marks.map((m) => [m.textContent, m.style.bottom])),
      [['0', '95.24%'], ['-12', '76.19%'], ['-24', '57.14%'], ['-48', '19.05%']]);
  });

suite.test('a fader at the bottom stop sends silence, and a double-click gives 0 dB', { storage: ADVANCED },
  async ({ page, calls }) => {
    await showAdvanced(page);
    await page.locator('#view-mixer [data-gain="strip-0"]').fill('-600');
    await sentGraph(calls, (g) => g.strips[0].gain === 0);
    assert.equal(await page.textContent('#gs0'), '\u2212\u221e dB');
    assert.equal(await page.getAttribute('#view-mixer [data-gain="strip-0"]', 'aria-valuetext'), '\u2212\u221e dB');
    await page.dblclick('#view-mixer [data-gain="strip-0"]');
    await sentGraph(calls, (g) => g.strips[0].gain === 1);
    assert.equal(await page.textContent('#gs0'), '0.0 dB');
    assert.equal(await page.inputValue('#view-mixer [data-gain="strip-0"]'), '0');
  });

suite.test('a gain set elsewhere keeps its value, and the focused fader its thumb', { storage: ADVANCED }, async ({ page, calls }) => {
  await showAdvanced(page);
  // Beyond the stops: the readout keeps the exact gain while the thumb rests at the stop.
  await page.evaluate(() => {
    setLevel('strip', 1, 10 ** (-66 / 20));
    setLevel('strip', 2, 10);
  });
  assert.deepEqual(await page.evaluate(() => [$('#gs1').textContent, $('#view-mixer [data-gain="strip-1"]').value,
    $('#gs2').textContent, $('#view-mixer [data-gain="strip-2"]').value, $('#gs2').className]),
  ['\u221266.0 dB', '-600', '+20.0 dB', '120', 'db boost']);
  // Moving such a fader replaces the gain with the fader's own value.
  await page.focus('#view-mixer [data-gain="strip-2"]');
  await page.keyboard.press('ArrowDown');
  await sentGraph(calls, (g) => Math.abs(g.strips[2].gain - 10 ** (11.5 / 20)) < 1e-6);
  assert.equal(await page.textContent('#gs2'), '+11.5 dB');

  // The fader with the focus keeps its thumb; its value text and every readout follow.
  await page.focus('#view-mixer [data-gain="bus-2"]');
  await page.evaluate(() => setLevel('bus', 2, 2));
  assert.deepEqual(await page.evaluate(() => [$('#view-mixer [data-gain="bus-2"]').value, $('#view-mixer [data-gain="bus-2"]').getAttribute('aria-valuetext'),
    $('#gb2').textContent]), ['0', '+6.0 dB', '+6.0 dB']);
  await sentGraph(calls, (g) => g.buses[2].gain === 2);
});

suite.test('mute and solo change every copy in place and go out with the graph', { storage: ADVANCED }, async ({ page, calls }) => {
  await showAdvanced(page);
  const card = await page.$('[data-sel="strip-2"]');
  await page.click('[data-solo="2"]');
  await sentGraph(calls, (g) => g.strips[2].solo);
  assert.equal(await page.getAttribute('[data-solo="2"]', 'aria-pressed'), 'true');
  await page.click('[data-mute="bus-4"]');
  await sentGraph(calls, (g) => g.buses[4].mute);
  assert.equal(await page.getAttribute('[data-mute="bus-4"]', 'aria-pressed'), 'true');
  // Nothing was re-rendered.
  assert.equal(await card.evaluate((el) => el.isConnected), true);
  await page.click('[data-solo="2"]');
  await sentGraph(calls, (g) => !g.strips[2].solo);
  assert.equal(await page.getAttribute('[data-solo="2"]', 'aria-pressed'), 'false');
});

suite.test('picking devices in the console sets them up and restarts nothing while audio is off', { storage: ADVANCED },
  async ({ page, calls }) => {
    await showAdvanced(page);
    await page.selectOption('#dev-in-0', 'Mic (USB)');
    await page.waitForSelector('#dev-in-0 option[value="Mic (USB)"][selected]', { state: 'attached' });
    assert.deepEqual(await page.evaluate(() => [preset.inputs[0], sMeta(0).kind, stripName(0), stripUsed(0)]),
      ['Mic (USB)', 'device', 'Mic (USB)', true]);
    assert.equal(await page.$eval('[data-sel="strip-0"]', (c) => c.hasAttribute('data-off')), false);
    await page.selectOption('#dev-out-0', 'Speakers');
    await page.waitForSelector('#dev-out-0 option[value="Speakers"][selected]', { state: 'attached' });
    // The strip's route titles name the bus's device now.
    assert.equal(await page.getAttribute('[data-rt="0-0"]', 'title'), 'Send In 1 to A1 (Speakers)');
    assert.equal(calls('start').length, 0);
    // Another source opens its add flow; the select shows the current source until it is set up.
    await page.selectOption('#dev-in-1', '@net');
    assert.equal(await page.inputValue('#dev-in-1'), '');
    await page.waitForSelector('#e-dlg[open]');
    await closeDlg(page);
    // Back to no input: a blank slot.
    await page.selectOption('#dev-in-0', '');
    await page.waitForSelector('#dev-in-0.none');
    assert.deepEqual(await page.evaluate(() => [preset.inputs[0], sMeta(0).kind]), [null, '']);
  });

suite.test('the meters follow a tone: clip light, bus ceiling, and a hold that waits 1.5 s before it sinks',
  { storage: wired(), clock: true }, async ({ page, host, answered }) => {
    // A touch above full scale: a clock-drift correction that interpolates between samples still
    // reaches it, so the clip light and the 0 dB mark do not hang on one exact sample.
    const TONE = 1.01;
    host.setWorld({ tones: { 'Mic (USB)': TONE } });
    try {
      await page.evaluate(() => start());
      // Each poll: advance the page clock 50 ms at a time, each step followed by the answer to the
      // meters call it let out, until the page draws (a poll timed before audio ran waits 200 ms).
      const polls = { count: 0 };
      const poll = async () => {
        const before = await page.evaluate(() => lastFrame);
        for (const end = Date.now() + 30_000; (await page.evaluate(() => lastFrame)) === before;) {
          assert.ok(Date.now() < end, 'no meters drawn while the clock ran on');
          await page.clock.runFor(50);
          await answered('meters');
        }
        polls.count += 1;
      };
      // Bounded by real time: the simulated device starts and plays in real time, however fast the polls run.
      let lit = false;
      for (const until = Date.now() + 30_000; !lit && Date.now() < until;) {
        await poll();
        lit = await page.evaluate(() => $('#cs0').classList.contains('on'));
      }
      assert.ok(lit, 'the clip light came on');
      // A click puts it out at once.
      assert.equal(await page.evaluate(() => { $('#cs0').click(); return $('#cs0').classList.contains('on'); }), false);

      const cover = () => page.evaluate(() => [$('#ms0').style.transform, $('#mb0').style.transform,
        getComputedStyle($('#row0')).getPropertyValue('--lvl')]);
      for (let i = 0; i < 3; ++i) {
        await poll();
        const [strip, bus, lvl] = await cover();
        const scale = (text) => Number(/scaleY\(([^)]+)\)/.exec(text)[1]);
        assert.ok(scale(bus) >= 1 - 60 / 63 - 1e-6, `bus cover ${bus}`);
        // Lit to 0 dB at least, and no higher than the tone itself.
        assert.ok(scale(strip) <= 1 - 60 / 63 + 1e-6, `strip cover ${strip}`);
        assert.ok(scale(strip) >= 1 - (20 * Math.log10(TONE) + 60) / 63 - 1e-6, `strip cover ${strip}`);
        assert.equal(lvl, '0.95');
      }
      const top = await page.evaluate(() => held[0]);

      // The tone stops: wait until the strip meter starts to fall.
      host.setWorld({ tones: { 'Mic (USB)': 0 } });
      let falling = false;
      for (const until = Date.now() + 30_000; !falling && Date.now() < until;) {
        await poll();
        falling = await page.evaluate((t) => shown[0] < t, top);
      }
      assert.ok(falling, 'the bar falls once the tone stops');
      const since = () => page.evaluate(() => performance.now() - heldAt[0]);
      while ((await since()) < 1400) {
        await poll();
        assert.equal(await page.evaluate(() => held[0]), top);
      }
      while ((await since()) <= 1500) await poll();
      await poll();
      await poll();
      const [hold, hs] = await page.evaluate(() => [held[0], $('#hs0').style.transform]);
      assert.ok(hold < top, `the hold sinks after 1.5 s (${hold})`);
      assert.match(hs, /^translateY\([\d.]+%\)$/);
    } finally {
      host.setWorld({ tones: {} });
      await page.evaluate(() => stop());
    }
  });

suite.test('a failed meters poll draws nothing and the loop goes on', { storage: ADVANCED, clock: true },
  async ({ page, problems, answered }) => {
    let fail = true;
    await page.route('**/ipc/meters', (route) => (fail
      ? route.fulfill({ status: 400, contentType: 'application/json', body: '"broken"' })
      : route.fulfill({ status: 200, contentType: 'application/json', body: '{"strips":[0.5,0,0,0,0,0,0,0],"buses":[0,0,0,0,0,0,0,0]}' })));
    // Start-up's poll may have gone out before the route: its answer draws.
    await answered('meters');
    const before = await page.evaluate(() => lastFrame);
    await page.clock.runFor(1000);
    assert.equal(await page.evaluate(() => lastFrame), before);
    fail = false;
    // Each step waits for the poll it let out: the answer comes in real time, however far the clock ran.
    for (const end = Date.now() + 30_000; (await page.evaluate(() => lastFrame)) === before && Date.now() < end;) {
      await page.clock.runFor(200);
      await answered('meters');
    }
    assert.notEqual(await page.evaluate(() => lastFrame), before);
    assert.ok(await page.evaluate(() => shown[0] > 0.8));
    await page.unrouteAll({ behavior: 'ignoreErrors' });
    await problems.take(/Failed to load resource/);
  });

// Every style write of a meter is a repaint of the window: a tone's peaks waver a little from
// poll to poll, and a hidden window is seen by nobody.
suite.test('meters write their styles only when a bar moves visibly, and none while the window is hidden',
  { storage: wired(), clock: true }, async ({ page, answered, setHidden }) => {
    let level = 0.5;
    let waver = false;
    let polls = 0;
    await page.route('**/ipc/meters', (route) => {
      polls += 1;
      // While it wavers, every other answer is 0.003 dB higher: a few thousandths of a pixel.
      const v = level * (waver && polls % 2 ? 1.0003 : 1);
      route.fulfill({ status: 200, contentType: 'application/json',
        body: JSON.stringify({ strips: [v, 0, 0, 0, 0, 0, 0, 0], buses: [v / 2, 0, 0, 0, 0, 0, 0, 0] }) });
    });
    await answered('meters');
    const poll = async () => {
      const before = await page.evaluate(() => lastFrame);
      await page.clock.runFor(200);
      await page.waitForFunction((b) => lastFrame !== b, before, { polling: 20, timeout: 30_000 });
    };
    // Each meter element whose style the page wrote since the last look, once each.
    const written = () => page.evaluate(() => [...new Set(window.__writes.splice(0))].filter((id) => /^(ms|hs|mb|hb|row)\d$/.test(id)).sort());
    // The bar, hold and bus cover as drawn (the number in each transform) and as the levels say.
    const drawn = () => page.evaluate(() => [$('#ms0'), $('#hs0'), $('#mb0')]
      .map((el) => Number(/\(([-\d.e]+)/.exec(el.style.transform)[1])).concat($('#row0').style.getPropertyValue('--lvl')));
    const expected = () => page.evaluate(() => [1 - shown[0], (1 - held[0]) * 100, 1 - shown[8], shown[0].toFixed(2)]);
    // Within a step of the levels (a hold that waits is not redrawn for a smaller change).
    const drawnAsLevels = async () => {
      const [got, want] = [await drawn(), await expected()];
      assert.equal(got[3], want[3]);
      for (const [k, step] of [[0, 1 / 1500], [1, 100 / 1500], [2, 1 / 1500]]) {
        assert.ok(Math.abs(got[k] - want[k]) <= step, `${got} drawn for ${want}`);
      }
    };
    await poll();
    await poll();
    await page.evaluate(() => {
      window.__writes = [];
      new MutationObserver((records) => window.__writes.push(...records.map((r) => r.target.id)))
        .observe(document.body, { subtree: true, attributeFilter: ['style'] });
    });
    await drawnAsLevels();
    const settled = await drawn();
    waver = true;
    for (let i = 0; i < 4; ++i) await poll();
    assert.deepEqual(await written(), []);
    assert.deepEqual(await drawn(), settled);

    // Quieter by 14 dB: the bars fall and the rows dim; the holds wait.
    level = 0.1;
    await poll();
    assert.deepEqual(await written(), ['mb0', 'ms0', 'row0']);
    await drawnAsLevels();

    // Hidden, the levels still move (the phone reads them) and the clip light still latches, but
    // nothing is drawn; shown again, the meters are drawn at once.
    await setHidden(true);
    waver = false;
    level = 1.2;
    await poll();
    await poll();
    assert.deepEqual(await written(), []);
    const hidden = await page.evaluate(() => [shown[0] === Math.fround(levelFrac(1.2)) || shown[0], $('#cs0').classList.contains('on')]);
    assert.deepEqual(hidden, [true, true]);
    await setHidden(false);
    assert.deepEqual(await written(), ['hb0', 'hs0', 'mb0', 'ms0', 'row0']);
    await drawnAsLevels();
    await page.unrouteAll({ behavior: 'ignoreErrors' });
  });

suite.test('accessibility: named controls with value texts, a card read in order, a captioned matrix', { storage: wired() },
  async ({ page }) => {
    await showAdvanced(page);
    // Every button, slider, switch and select the tree exposes has a name.
    const cdp = await page.context().newCDPSession(page);
    const { nodes } = await cdp.send('Accessibility.getFullAXTree');
    const unnamed = nodes.filter((n) => !n.ignored && ['button', 'slider', 'switch', 'checkbox', 'combobox', 'tab'].includes(n.role?.value)
      && !n.name?.value?.trim()).map((n) => `${n.role.value} ${n.backendDOMNodeId}`);
    assert.deepEqual(unnamed, []);
    const sliders = nodes.filter((n) => !n.ignored && n.role?.value === 'slider').map((n) => n.name.value);
    assert.equal(sliders.length, 16 + 48);
    assert.ok(['In 1 volume', 'B3 volume', 'In 1 bass', 'B3 treble'].every((name) => sliders.includes(name)), sliders.join());
    // Each says its value in words (the pad's is checked with the drawer).
    assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('[role="slider"], input[type="range"]')]
      .filter((el) => !el.getAttribute('aria-valuetext')).map((el) => el.id || el.dataset.gain)), []);
    assert.deepEqual(await page.evaluate(() => [$('#view-mixer [data-gain="bus-0"]').getAttribute('aria-valuetext'),
      $('#tn-bus-0-mid').getAttribute('aria-valuetext')]), ['0.0 dB', '0 dB']);
    // Tab walks a strip card in its reading order, then on to the next card.
    await page.focus('#fxb-strip-0');
    const order = ['fxb-strip-0'];
    for (let i = 0; i < 18; ++i) {
      await page.keyboard.press('Tab');
      order.push(await page.evaluate(() => {
        const el = document.activeElement;
        return el.id || el.dataset.gain || el.dataset.mute || (el.dataset.solo && `solo-${el.dataset.solo}`) || el.dataset.rt;
      }));
    }
    assert.deepEqual(order, ['fxb-strip-0', 'dev-in-0', 'strip-0', 'cs0', 'strip-0', 'solo-0', 'tn-strip-0-bass', 'tn-strip-0-mid',
      'tn-strip-0-treble', '0-0', '0-1', '0-2', '0-3', '0-4', '0-5', '0-6', '0-7', 'fxb-strip-1', 'dev-in-1']);
    // The matrix names itself for assistive technology.
    await page.evaluate(() => showView('routing'));
    const { nodes: routing } = await cdp.send('Accessibility.getFullAXTree');
    assert.ok(routing.some((n) => n.role?.value === 'table' && n.name?.value === 'Routing: inputs are rows, outputs are columns'));
    assert.ok(routing.some((n) => n.role?.value === 'button' && n.name?.value === 'In 3 to B2'));
  });

// ---- Look -----------------------------------------------------------------------------------
const everyone = wired({ inputs: Array(8).fill('Mic (USB)'), outputs: Array(8).fill('Speakers') });

suite.test('with one strip soloed the other strip cards are dimmed, buses are not', { storage: everyone, reducedMotion: 'reduce' },
  async ({ page }) => {
    await showAdvanced(page);
    const filters = () => page.evaluate(() => ['strip-0', 'strip-2', 'bus-0'].map((ch) => getComputedStyle($(`#view-mixer [data-gain="${ch}"]`)).filter));
    assert.deepEqual(await filters(), ['none', 'none', 'none']);
    await page.click('[data-solo="2"]');
    assert.equal(await page.getAttribute('[data-solo="2"]', 'aria-pressed'), 'true');
    // The dimming is a transition, of 1 ms under reduced motion: its first frame reads grayscale(0).
    await page.waitForFunction(() => {
      const fader = $('#view-mixer [data-gain="strip-0"]');
      return getComputedStyle(fader).filter !== 'none' && fader.getAnimations().length === 0;
    });
    assert.deepEqual(await filters(), ['grayscale(1)', 'none', 'none']);
  });

suite.test('a loud strip\'s routed cell glows more than a silent one\'s', {
  storage: { ...wired({ graph: { strips: [{ routes: [true, false, false, false, false, false, false, false] },
    { routes: [true, false, false, false, false, false, false, false] }, {}, {}, {}, {}, {}, {}] } }), 'vw.view': 'routing' },
  reducedMotion: 'reduce',
}, async ({ page, host }) => {
  await showAdvanced(page);
  host.setWorld({ tones: { 'Mic (USB)': 0.5 } });
  try {
    await page.evaluate(() => start());
    await page.waitForFunction(() => Number(getComputedStyle($('#row0')).getPropertyValue('--lvl')) > 0.5);
    const glow = (i) => page.evaluate((row) => Number(getComputedStyle($(`#matrix [data-rt="${row}-0"]`), '::after').opacity), i);
    const [loud, silent] = [await glow(0), await glow(1)];
    assert.ok(Math.abs(silent - 0.55) < 0.01, `silent ${silent}`);
    assert.ok(loud > silent + 0.3, `loud ${loud}, silent ${silent}`);
  } finally {
    host.setWorld({ tones: {} });
    await page.evaluate(() => stop());
  }
});

for (const theme of ['dark', 'light']) {
  suite.test(`the console with a tone (${theme}): the boost track above 0 dB and a lit meter`, {
    storage: { ...wired(), 'vw.theme': theme }, viewport: { width: 1180, height: 800 }, reducedMotion: 'reduce',
  }, async ({ page, host }) => {
    await showAdvanced(page);
    host.setWorld({ tones: { 'Mic (USB)': 0.5 } });
    try {
      await page.evaluate(() => start());
      await page.waitForFunction(() => shown[0] > 0.8 && held[8] > 0.8);
      await page.evaluate(() => { document.activeElement?.blur(); });
      const png = keepScreenshot(`console-tone-${theme}.png`, await restingScreenshot(page));
      const box = (selector) => page.evaluate((s) => {
        const r = document.querySelector(s).getBoundingClientRect();
        return { x: r.x, y: r.y, w: r.width, h: r.height };
      }, selector);
      // The fader stands upright: the boost colour above the 0 dB point, the plain track below it.
      const fader = await box('#view-mixer [data-gain="strip-0"]');
      assert.ok(fader.h > 3 * fader.w, `fader ${fader.w} x ${fader.h}`);
      near(pixel(png, fader.x + fader.w / 2, fader.y + 10), await tokenRgb(page, '--boost'), 'the fader track above 0 dB');
      near(pixel(png, fader.x + fader.w / 2, fader.y + fader.h - 12), await tokenRgb(page, '--line-strong'), 'the fader track below 0 dB');
      // The In 1 meter is lit green half way up (between the lines of its segment grid) and
      // unlit near its top; its hold tick shows.
      const meter = await box('[data-sel="strip-0"] .meter');
      const ok = await tokenRgb(page, '--ok');
      const greens = [0, 1, 2, 3].map((dy) => pixel(png, meter.x + meter.w / 2, meter.y + meter.h / 2 + dy));
      assert.ok(greens.some((c) => c.every((v, k) => Math.abs(v - ok[k]) <= 2)), `lit meter ${JSON.stringify(greens)} is not ${ok}`);
      const unlit = pixel(png, meter.x + meter.w / 2, meter.y + 2);
      assert.ok(unlit.some((v, k) => Math.abs(v - ok[k]) > 40), `the top of the meter is unlit (${unlit})`);
      assert.equal(await page.evaluate(() => $('#hs0').style.opacity), '1');
    } finally {
      host.setWorld({ tones: {} });
      await page.evaluate(() => stop());
    }
  });
}
