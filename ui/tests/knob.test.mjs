// The knob control on the console's tone knobs and the drawer's: keys, drags, the wheel,
// double-click, the value text, and every copy of a knob following the one that turns.

import assert from 'node:assert/strict';

import { pageSuite } from './harness.mjs';
import { ADVANCED, fence, roomToScroll, sentGraph, showAdvanced } from './mixer-fixtures.mjs';

const suite = pageSuite({ world: { recording_devices: ['Mic (USB)'], playback_devices: ['Speakers'] } });

const BASS = '#tn-strip-0-bass';
const bass = (page) => page.evaluate(() => [preset.graph.strips[0].tone.bass, $('#tn-strip-0-bass').getAttribute('aria-valuetext')]);

suite.test('fmt writes each unit as the controls show it', async ({ page }) => {
  const cases = [[1000, 'Hz', '1.00 kHz'], [20000, 'Hz', '20.0 kHz'], [999.4, 'Hz', '999 Hz'], [20, 'Hz', '20 Hz'],
    [4, ':1', '4.0:1'], [0.707, 'Q', '0.71'], [-2.5, 'dB', '-2.5 dB'], [3, 'dB', '3 dB'], [0.1, 'ms', '0.1 ms'], [-0.04, 'dB', '0 dB']];
  assert.deepEqual(await page.evaluate((list) => list.map(([v, unit]) => fmt(v, unit)), cases), cases.map((c) => c[2]));
});

suite.test('keys step by the knob step, clamp at the ends, and an unchanged value sends nothing', { storage: ADVANCED },
  async ({ page, calls }) => {
    await showAdvanced(page);
    await page.focus(BASS);
    await page.keyboard.press('ArrowUp');
    assert.deepEqual(await bass(page), [1, '1 dB']);
    await page.keyboard.press('Shift+ArrowDown');
    assert.deepEqual(await bass(page), [0.5, '0.5 dB']);
    await page.keyboard.press('ArrowLeft');
    assert.deepEqual(await bass(page), [-0.5, '-0.5 dB']);
    await page.evaluate(() => setKnob($('#tn-strip-0-bass'), 10.5));
    await page.keyboard.press('PageUp');
    assert.deepEqual(await bass(page), [12, '12 dB']);
    await page.keyboard.press('Home');
    assert.deepEqual(await bass(page), [-12, '-12 dB']);
    await page.keyboard.press('End');
    await sentGraph(calls, (g) => g.strips[0].tone.bass === 12);
    // A push still in flight sends the newest state after it; count once none is left.
    await page.waitForFunction(() => !pushInFlight);
    await fence(page);
    const sent = calls('set_graph').length;
    await page.keyboard.press('End');
    await page.keyboard.press('PageUp');
    await fence(page);
    assert.equal(calls('set_graph').length, sent, 'a knob at its end sends nothing');
    // The pointer and its arc: at +12 the pointer is 135 degrees right of top and the arc runs
    // from the default's angle (the top) to the value's.
    assert.deepEqual(await page.$eval(BASS, (k) => ['--r', '--a0', '--a1'].map((p) => k.style.getPropertyValue(p))),
      ['135deg', '135deg', '270deg']);
    await page.dblclick(BASS);
    assert.deepEqual(await bass(page), [0, '0 dB']);
    assert.deepEqual(await page.$eval(BASS, (k) => ['--r', '--a0', '--a1'].map((p) => k.style.getPropertyValue(p))),
      ['0deg', '135deg', '135deg']);
  });

suite.test('drags: 160 px cover the range, Shift a tenth, and the running value is not clamped',
  { storage: ADVANCED, viewport: { width: 1180, height: 1400 } }, async ({ page }) => {
    await showAdvanced(page);
    const box = await page.locator(BASS).boundingBox();
    const x = box.x + box.width / 2;
    const y = box.y + box.height / 2;
    const drag = async (moves, shift = false) => {
      await page.mouse.move(x, y);
      if (shift) await page.keyboard.down('Shift');
      await page.mouse.down();
      let at = y;
      for (const dy of moves) {
        at += dy;
        await page.mouse.move(x, at, { steps: 4 });
      }
      await page.mouse.up();
      if (shift) await page.keyboard.up('Shift');
    };
    await drag([-80]);
    assert.deepEqual(await bass(page), [12, '12 dB']);
    await page.evaluate(() => setKnob($('#tn-strip-0-bass'), 0));
    await drag([-80], true);
    assert.deepEqual(await bass(page), [1, '1 dB']);

    await page.evaluate(() => setKnob($('#tn-strip-0-bass'), 0));
    await page.mouse.move(x, y);
    await page.mouse.down();
    await page.mouse.move(x, y - 300, { steps: 10 });
    await page.mouse.move(x, y - 300 + 221, { steps: 10 });
    assert.deepEqual(await bass(page), [12, '12 dB']);
    await page.mouse.move(x, y - 300 + 223, { steps: 2 });
    assert.deepEqual(await bass(page), [11.5, '11.5 dB']);
    await page.mouse.up();
    // The drag ended: moving the pointer no longer turns the knob.
    await page.mouse.move(x, y - 400);
    assert.deepEqual(await bass(page), [11.5, '11.5 dB']);
  });

suite.test('the wheel turns a knob without scrolling the page; a sideways scroll changes nothing',
  { storage: ADVANCED, viewport: { width: 1180, height: 800 } }, async ({ page, calls }) => {
    await showAdvanced(page);
    await roomToScroll(page);
    await page.locator(BASS).scrollIntoViewIfNeeded();
    const box = await page.locator(BASS).boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    const scroll = () => page.evaluate(() => [scrollX, scrollY]);
    const at = await scroll();
    await page.mouse.wheel(0, -100);
    await page.waitForFunction(() => preset.graph.strips[0].tone.bass === 1);
    assert.deepEqual(await scroll(), at);
    await page.mouse.wheel(0, 100);
    await page.waitForFunction(() => preset.graph.strips[0].tone.bass === 0);
    await fence(page);
    const sent = calls('set_graph').length;
    await page.mouse.wheel(100, 0);
    await fence(page);
    assert.deepEqual(await bass(page), [0, '0 dB']);
    // The page may push the graph for its own reasons meanwhile; none carries a turned bass.
    assert.deepEqual(calls('set_graph').slice(sent).map((args) => args.graph.strips[0].tone.bass).filter((b) => b !== 0), []);
  });

suite.test('turning the drawer knob moves the console knob of the same channel', { storage: ADVANCED }, async ({ page, calls }) => {
  await showAdvanced(page);
  await page.click('#fxb-strip-0');
  await page.focus('#fx-strip-0-mid');
  await page.keyboard.press('ArrowUp');
  await page.keyboard.press('ArrowUp');
  const copies = await page.$$eval('[data-knob="graph.strips.0.tone.mid"]', (knobs) => knobs.map((k) => [k.id,
    k.getAttribute('aria-valuenow'), k.getAttribute('aria-valuetext'), k.style.getPropertyValue('--r'),
    k.parentElement.querySelector('.dial-v').textContent]));
  assert.deepEqual(copies, [['tn-strip-0-mid', '2', '2 dB', '22.5deg', '2 dB'], ['fx-strip-0-mid', '2', '2 dB', '22.5deg', '2 dB']]);
  await sentGraph(calls, (g) => g.strips[0].tone.mid === 2);
});
