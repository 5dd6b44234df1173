// The routing matrix: the table's names, toggles that every copy follows, the nothing-routed
// hint, arrow keys between cells, and the level glow of routed cells.

import assert from 'node:assert/strict';

import { pageSuite } from './harness.mjs';
import { ADVANCED, roomToScroll, sentGraph, showAdvanced, wired } from './mixer-fixtures.mjs';

const suite = pageSuite({ world: { recording_devices: ['Mic (USB)'], playback_devices: ['Speakers'], tones: {} } });

const cell = (i, k) => `#matrix [data-rt="${i}-${k}"]`;

suite.test('the table names its rows and columns', { storage: wired() }, async ({ page }) => {
  assert.equal(await page.textContent('#matrix caption'), 'Routing: inputs are rows, outputs are columns');
  assert.deepEqual(await page.$$eval('#matrix thead th', (th) => th.slice(0, 2).map((h) => [h.textContent, h.querySelector('small').title])),
    [['A1Speakers', 'Speakers'], ['A2—', '']]);
  assert.deepEqual(await page.$$eval('#matrix tbody th', (th) => th.slice(0, 2).map((h) => h.textContent)),
    ['In 1Mic (USB)', 'In 2No input']);
  assert.deepEqual(await page.$eval(cell(0, 0), (b) => [b.getAttribute('aria-pressed'), b.getAttribute('aria-label'), b.title]),
    ['true', 'In 1 to A1', 'In 1 → A1']);
  assert.equal(await page.$$eval('#matrix button.cell', (cells) => cells.length), 64);
});

suite.test('a cell toggles the route in place: the console copy follows and the hint comes and goes',
  { storage: { ...ADVANCED, 'vw.view': 'routing' } }, async ({ page, calls }) => {
    await showAdvanced(page);
    const consoleCopy = await page.$('#strips [data-rt="2-5"]');
    assert.equal(await page.isVisible('#no-routes'), true);
    await page.click(cell(2, 5));
    assert.equal(await consoleCopy.getAttribute('aria-pressed'), 'true');
    assert.equal(await consoleCopy.evaluate((b) => b.isConnected), true);
    assert.equal(await page.getAttribute(cell(2, 5), 'aria-pressed'), 'true');
    assert.equal(await page.isVisible('#no-routes'), false);
    await sentGraph(calls, (g) => g.strips[2].routes[5] && g.strips[2].routes.filter(Boolean).length === 1);
    await page.click(cell(2, 5));
    assert.equal(await consoleCopy.getAttribute('aria-pressed'), 'false');
    assert.equal(await page.isVisible('#no-routes'), true);
    await sentGraph(calls, (g) => !g.strips[2].routes[5]);
    // The console's button is a copy as good as the cell.
    await page.evaluate(() => showView('mixer'));
    await page.click('#strips [data-rt="4-0"]');
    assert.equal(await page.getAttribute(cell(4, 0), 'aria-pressed'), 'true');
    assert.equal(await page.evaluate(() => $('#no-routes').hidden), true);
  });

suite.test('arrow keys move between cells, stop at the edges, and leave other elements alone',
  { storage: { ...ADVANCED, 'vw.view': 'routing' }, viewport: { width: 900, height: 500 } }, async ({ page }) => {
    await showAdvanced(page);
    await roomToScroll(page);
    const focused = () => page.evaluate(() => document.activeElement.dataset.rt);
    const scroll = () => page.evaluate(() => [scrollX, scrollY]);
    await page.focus(cell(0, 0));
    const at = await scroll();
    for (const [key, expected] of [['ArrowUp', '0-0'], ['ArrowLeft', '0-0'], ['ArrowRight', '0-1'], ['ArrowDown', '1-1'],
      ['ArrowLeft', '1-0']]) {
      await page.keyboard.press(key);
      assert.equal(await focused(), expected, key);
    }
    assert.deepEqual(await scroll(), at);
    await page.focus(cell(7, 7));
    const corner = await scroll();
    for (const key of ['ArrowDown', 'ArrowRight']) {
      await page.keyboard.press(key);
      assert.equal(await focused(), '7-7', key);
    }
    assert.deepEqual(await scroll(), corner);
    // Arrow keys elsewhere keep their default action; other keys on a cell too.
    assert.deepEqual(await page.evaluate(() => {
      const press = (el, key) => {
        const event = new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true });
        el.dispatchEvent(event);
        return event.defaultPrevented;
      };
      return [press($('#go'), 'ArrowDown'), press($('#view-mixer [data-gain="strip-0"]'), 'ArrowUp'), press($('#matrix .cell'), 'Enter')];
    }), [false, false, false]);
  });
