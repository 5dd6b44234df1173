// The effects drawer: its sliders, switches and tone reset, the sound-shaping pads with their
// keys, pointer and words, and what the console shows once the drawer closes.

import assert from 'node:assert/strict';

import { pageSuite } from './harness.mjs';
import { ADVANCED, fence, sentGraph, showAdvanced } from './mixer-fixtures.mjs';

const suite = pageSuite({ world: { recording_devices: ['Mic (USB)'], playback_devices: ['Speakers'] } });

const strip0 = (page) => page.evaluate(() => preset.graph.strips[0]);

async function openDrawer(page, channel) {
  await showAdvanced(page);
  await page.click(`#fxb-${channel}`);
  await page.waitForSelector('#fx[open]');
}

suite.test('frequency sliders run on a logarithmic scale and write the unrounded frequency', { storage: ADVANCED },
  async ({ page, calls }) => {
    await openDrawer(page, 'bus-0');
    assert.equal(await page.textContent('#fx-title'), 'A1');
    const freq = (k) => `#fx-graph-buses-0-eq-bands-${k}-freq`;
    assert.deepEqual([await page.inputValue(freq(3)), await page.inputValue(freq(0))], ['867', '233']);
    assert.deepEqual(await page.$$eval('.band h4', (h) => h.map((e) => e.textContent)),
      ['1 · Low shelf', '2 · Peak', '3 · Peak', '4 · High shelf']);
    const band0 = () => page.evaluate(() => [preset.graph.buses[0].eq.bands[0].freq, $('#fx-graph-buses-0-eq-bands-0-freq-o').textContent,
      $('#fx-graph-buses-0-eq-bands-0-freq').getAttribute('aria-valuetext')]);
    await page.locator(freq(0)).fill('0');
    assert.deepEqual(await band0(), [20, '20 Hz', '20 Hz']);
    await page.locator(freq(0)).fill('1000');
    assert.deepEqual(await band0(), [20000, '20.0 kHz', '20.0 kHz']);
    await page.locator(freq(0)).fill('466');
    const [hz] = await band0();
    assert.ok(Math.abs(hz - 500.069) < 0.001, `position 466 writes ${hz}`);
    await sentGraph(calls, (g) => g.buses[0].eq.bands[0].freq === hz);
    // A linear slider writes its number.
    await page.locator('#fx-graph-buses-0-limiter-ceiling_db').fill('-6.5');
    assert.deepEqual(await page.evaluate(() => [preset.graph.buses[0].limiter.ceiling_db,
      $('#fx-graph-buses-0-limiter-ceiling_db-o').textContent]), [-6.5, '-6.5 dB']);
  });

suite.test('switches: an effect turned off keeps its settings, dims, and the details button follows gate or compressor',
  { storage: ADVANCED }, async ({ page, calls }) => {
    await openDrawer(page, 'strip-0');
    const gate = page.locator('[data-path="graph.strips.0.gate.enabled"]');
    const comp = page.locator('[data-path="graph.strips.0.comp.enabled"]');
    const badge = () => page.evaluate(() => $('#fxb-strip-0').classList.contains('active'));
    assert.equal(await gate.evaluate((el) => el.closest('section').classList.contains('off')), true);
    await gate.check();
    await page.locator('#fx-graph-strips-0-gate-threshold_db').fill('-30');
    assert.equal(await gate.evaluate((el) => el.closest('section').classList.contains('off')), false);
    assert.equal(await badge(), true);
    await comp.check();
    await gate.uncheck();
    const g = await sentGraph(calls, (graph) => !graph.strips[0].gate.enabled && graph.strips[0].comp.enabled);
    assert.equal(g.strips[0].gate.threshold_db, -30);
    assert.equal(await gate.evaluate((el) => el.closest('section').classList.contains('off')), true);
    assert.equal(await badge(), true, 'the compressor keeps the button lit');
    await comp.uncheck();
    assert.equal(await badge(), false);
    // The sliders of a switched-off section still work.
    await page.locator('#fx-graph-strips-0-comp-ratio').fill('8');
    await sentGraph(calls, (graph) => graph.strips[0].comp.ratio === 8 && !graph.strips[0].comp.enabled);
  });

suite.test('Reset tone zeroes every copy of the three knobs and sends the graph once more', { storage: ADVANCED },
  async ({ page, calls }) => {
    await page.evaluate(() => {
      setKnob($('#tn-strip-1-bass'), 3);
      setKnob($('#tn-strip-1-treble'), -2);
    });
    await openDrawer(page, 'strip-1');
    await sentGraph(calls, (g) => g.strips[1].tone.treble === -2);
    await fence(page);
    const sent = calls('set_graph').length;
    await page.click('[data-tonereset="strip-1"]');
    assert.equal(await page.evaluate(() => document.activeElement.dataset.tonereset), 'strip-1');
    assert.deepEqual(await page.$$eval('[data-knob^="graph.strips.1.tone."]', (knobs) => knobs.map((k) => k.getAttribute('aria-valuetext'))),
      Array(6).fill('0 dB'));
    const g = await sentGraph(calls, (graph) => graph.strips[1].tone.bass === 0 && graph.strips[1].tone.treble === 0);
    assert.deepEqual(g.strips[1].tone, { bass: 0, mid: 0, treble: 0 });
    await fence(page);
    assert.ok(calls('set_graph').length > sent);
  });

suite.test('pad keys and words: modulation off, position up is front, Shift steps stop at the edge', { storage: ADVANCED },
  async ({ page }) => {
    await openDrawer(page, 'strip-0');
    await page.click('#pt-modulation');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'pt-modulation');
    assert.equal(await page.textContent('#xy-text'), 'Off');
    assert.deepEqual(await page.$$eval('.xy-axis', (w) => w.map((e) => e.textContent)), ['Deep', 'Slow', 'Fast', 'Off']);
    await page.focus('#xy');
    await page.keyboard.press('ArrowUp');
    assert.deepEqual((await strip0(page)).modulation, { x: 0, y: -0.95 });
    assert.equal(await page.textContent('#xy-text'), 'Depth 3%, speed 50%');
    assert.equal(await page.getAttribute('#xy', 'aria-valuetext'), 'Depth 3%, speed 50%');
    assert.equal(await page.evaluate(() => $('#xy').classList.contains('on')), true);
    await page.keyboard.press('Home');
    assert.deepEqual((await strip0(page)).modulation, { x: 0, y: -1 });

    // Arrow keys on a tab move between the pads, wrapping.
    await page.focus('#pt-modulation');
    await page.keyboard.press('ArrowRight');
    assert.equal(await page.evaluate(() => [document.activeElement.id, $('#xy').dataset.xy].join()), 'pt-position,0.position');
    assert.deepEqual(await page.$$eval('.xy-axis', (w) => w.map((e) => e.textContent)), ['Front', 'Left', 'Right', 'Back']);
    await page.focus('#xy');
    await page.keyboard.press('ArrowUp');
    assert.deepEqual((await strip0(page)).position, { x: 0, y: -0.05 });
    assert.equal(await page.textContent('#xy-text'), 'Left–Right centre, Front 5%');
    await page.keyboard.press('Shift+ArrowLeft');
    assert.equal(await page.textContent('#xy-text'), 'Left 25%, Front 5%');
    await page.focus('#pt-position');
    await page.keyboard.press('ArrowRight');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'pt-color');

    await page.evaluate(() => setPad(0, 'color', 0.9, 0));
    await page.focus('#xy');
    await page.keyboard.press('Shift+ArrowRight');
    assert.deepEqual((await strip0(page)).color, { x: 1, y: 0 });
    assert.equal(await page.textContent('#xy-text'), 'Bright 100%, Thin–Warm centre');
    // The dot sits at the right edge's inset, half way down.
    assert.deepEqual(await page.$eval('#xy', (pad) => [pad.style.getPropertyValue('--x'), pad.style.getPropertyValue('--y')]), ['1', '0.5']);
  });

suite.test('a drag past the pad\'s edges pins the dot there; Escape shows the result on the console',
  { storage: ADVANCED }, async ({ page, calls }) => {
    await openDrawer(page, 'strip-0');
    const box = await page.locator('#xy').boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.down();
    // Dragging updates the pad in place: the drawer's body stays.
    const body = await page.$('#fx-body section');
    await page.mouse.move(box.x + box.width + 60, box.y - 60, { steps: 5 });
    assert.deepEqual((await strip0(page)).color, { x: 1, y: 1 });
    await page.mouse.move(box.x - 60, box.y + box.height + 60, { steps: 5 });
    await page.mouse.up();
    assert.deepEqual((await strip0(page)).color, { x: -1, y: -1 });
    assert.equal(await body.evaluate((el) => el.isConnected), true);
    assert.equal(await page.textContent('#xy-text'), 'Dark 100%, Thin 100%');
    await sentGraph(calls, (g) => g.strips[0].color.x === -1 && g.strips[0].color.y === -1);

    await page.keyboard.press('Escape');
    await page.waitForFunction(() => !$('#fx').open);
    await page.waitForFunction(() => $('[data-sel="strip-0"] .shaping') !== null);
    assert.equal(await page.getAttribute('[data-sel="strip-0"] .shaping', 'title'), 'Sound shaping on: Color');
    assert.equal(await page.textContent('[data-sel="strip-0"] .shaping'), 'Sound shaping on: Color');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'fxb-strip-0');

    // Reset and double-click put the pad back.
    await openDrawer(page, 'strip-0');
    await page.click('#pad-reset');
    assert.deepEqual((await strip0(page)).color, { x: 0, y: 0 });
    assert.equal(await page.evaluate(() => document.activeElement.id), 'pad-reset');
    assert.equal(await page.$('#pt-color .pad-dot'), null);
  });

suite.test('the chosen pad survives a change of channel, and the title names a channel in use',
  { storage: { ...ADVANCED, 'vw.session': { inputs: [null, null, 'Mic (USB)', null, null, null, null, null] } } }, async ({ page }) => {
    await openDrawer(page, 'strip-0');
    assert.equal(await page.textContent('#fx-title'), 'In 1');
    await page.click('#pt-position');
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => !$('#fx').open);
    await page.click('#fxb-strip-2');
    await page.waitForSelector('#fx[open]');
    assert.equal(await page.textContent('#fx-title'), 'In 3 · Mic (USB)');
    assert.equal(await page.getAttribute('#pt-position', 'aria-selected'), 'true');
    assert.equal(await page.getAttribute('#xy', 'data-xy'), '2.position');
    assert.equal(await page.getAttribute('#xy', 'aria-label'), 'In 3 position');
    assert.deepEqual(await page.evaluate(() => sel), { kind: 'strip', i: 2 });
    assert.equal(await page.evaluate(() => $('[data-sel="strip-2"]').classList.contains('sel')), true);
  });
