// Page layout: views and tabs, dialogs and the confirmation, the theme; keyboard access.

import assert from 'node:assert/strict';

import { pageSuite } from './harness.mjs';

const suite = pageSuite();

const advanced = (page) => page.evaluate(() => { document.body.dataset.mode = 'advanced'; });
const visibleViews = (page) => page.$$eval('.view[role="tabpanel"]', (views) => views.filter((v) => !v.hidden).map((v) => v.id));

suite.test('an answer of one confirmation does not carry over to the next', async ({ page }) => {
  const first = page.evaluate(() => confirmDialog('Reset everything?', 'Devices and routes are cleared.', 'Reset'));
  await page.click('#confirm-yes');
  assert.equal(await first, true);
  assert.equal(await page.textContent('#confirm-yes'), 'Reset');
  const second = page.evaluate(() => confirmDialog('Remove In 2?', 'It goes away.', 'Remove'));
  await page.waitForSelector('#confirm[open]');
  await page.keyboard.press('Escape');
  assert.equal(await second, false);
});

suite.test('arrow keys in the tabs step through the views and wrap at both ends', async ({ page }) => {
  await advanced(page);
  await page.focus('#tab-mixer');
  await page.keyboard.press('ArrowLeft');
  assert.deepEqual(await visibleViews(page), ['view-presets']);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'tab-presets');
  await page.keyboard.press('ArrowRight');
  assert.deepEqual(await visibleViews(page), ['view-mixer']);
  await page.keyboard.press('ArrowRight');
  assert.deepEqual(await visibleViews(page), ['view-routing']);
  assert.equal(await page.evaluate(() => store.get('vw.view', 'mixer')), 'routing');
  assert.deepEqual(await page.$$eval('.tabs [role="tab"]', (tabs) => tabs.map((t) => [t.tabIndex, t.getAttribute('aria-selected')])),
    [[-1, 'false'], [0, 'true'], [-1, 'false'], [-1, 'false']]);
});

suite.test('a stored view that is none of the four hides them all until a tab is chosen', { storage: { 'vw.view': 'easy' } }, async ({ page }) => {
  assert.deepEqual(await visibleViews(page), []);
  await advanced(page);
  await page.focus('#tab-routing');
  await page.keyboard.press('ArrowRight');
  assert.deepEqual(await visibleViews(page), ['view-mixer']);
});

suite.test('without a stored theme the page follows the system, until the theme button is clicked', async ({ page }) => {
  const theme = () => page.evaluate(() => document.documentElement.dataset.theme);
  // A media change reaches the page's listener at its next rendering step, not at once.
  const follows = (scheme) => page.waitForFunction((s) => document.documentElement.dataset.theme === s, scheme);
  await page.emulateMedia({ colorScheme: 'light' });
  await follows('light');
  assert.equal(await page.getAttribute('#theme', 'aria-label'), 'Switch to dark theme');
  await page.emulateMedia({ colorScheme: 'dark' });
  await follows('dark');
  assert.equal(await page.getAttribute('#theme', 'aria-label'), 'Switch to light theme');
  await page.click('#theme');
  // The new theme comes in with the fade, a frame later.
  await follows('light');
  assert.equal(await page.evaluate(() => localStorage.getItem('vw.theme')), '"light"');
  // Once chosen, the theme stays through system changes: let each change reach the page first.
  await page.evaluate(() => {
    window.__schemeChanges = 0;
    matchMedia('(prefers-color-scheme: light)').addEventListener('change', () => { window.__schemeChanges += 1; });
  });
  for (const scheme of ['light', 'dark']) {
    await page.emulateMedia({ colorScheme: scheme });
    await page.waitForFunction((n) => window.__schemeChanges === n, scheme === 'light' ? 1 : 2);
  }
  assert.equal(await theme(), 'light');
});

suite.test('a theme switch fades the window once over a snapshot, and no element runs a transition of its own', {
  storage: { 'vw.theme': 'dark' },
}, async ({ page }) => {
  const seen = await page.evaluate(() => new Promise((done) => {
    let fades = 0;
    const start = document.startViewTransition.bind(document);
    document.startViewTransition = (update) => {
      fades += 1;
      return start(update);
    };
    // Read as the new theme lands: the animations list brings the style up to date first.
    new MutationObserver((_, watch) => {
      watch.disconnect();
      done({ theme: document.documentElement.dataset.theme, fades,
        transitions: document.getAnimations().filter((a) => a instanceof CSSTransition).length });
    }).observe(document.documentElement, { attributeFilter: ['data-theme'] });
    $('#theme').click();
  }));
  assert.deepEqual(seen, { theme: 'light', fades: 1, transitions: 0 });
});

suite.test('a click on the dimmed area closes a dialog, but not the setup wizard', async ({ page }) => {
  await page.click('#help');
  await page.mouse.click(5, 400);
  assert.equal(await page.evaluate(() => document.querySelector('#keys').open), false);
  await page.evaluate(() => openDialog(document.querySelector('#setup')));
  await page.evaluate(() => document.querySelector('#setup').dispatchEvent(new MouseEvent('click', { bubbles: true })));
  assert.equal(await page.evaluate(() => document.querySelector('#setup').open), true);
});

suite.test('closing a dialog gives focus back to where it was', async ({ page }) => {
  await page.focus('#help');
  await page.keyboard.press('Enter');
  await page.waitForSelector('#keys[open]');
  await page.keyboard.press('Escape');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'help');
});

suite.test('keyboard: the skip link comes first, focus shows a 2 px accent outline, the tabs are one stop', async ({ page }) => {
  await advanced(page);
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement.className), 'skip');
  const skip = await page.evaluate(() => document.querySelector('.skip').getBoundingClientRect().top);
  assert.ok(skip >= 0, `the focused skip link is on screen (top ${skip})`);

  const stops = [];
  for (let i = 0; i < 8; i += 1) {
    await page.keyboard.press('Tab');
    stops.push(await page.evaluate(() => {
      const el = document.activeElement;
      const style = getComputedStyle(el);
      const accent = getComputedStyle(document.documentElement).getPropertyValue('--accent').trim();
      const probe = document.createElement('i');
      probe.style.color = accent;
      document.body.append(probe);
      const accentRgb = getComputedStyle(probe).color;
      probe.remove();
      return { id: el.id, role: el.getAttribute('role'),
        outline: [style.outlineStyle, style.outlineWidth, style.outlineOffset, style.outlineColor === accentRgb] };
    }));
  }
  assert.equal(stops.filter((s) => s.role === 'tab').length, 1, JSON.stringify(stops.map((s) => s.id)));
  assert.equal(stops.find((s) => s.role === 'tab').id, 'tab-mixer');
  for (const stop of stops.filter((s) => s.id && s.role !== 'tab')) {
    assert.deepEqual(stop.outline, ['solid', '2px', '2px', true], stop.id);
  }
});
