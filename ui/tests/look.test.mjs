// The look and motion, on small fixtures of the page's own markup in the live page: meters, the
// silent-card pills, the narrow-window table, animation times, leave, morph, the settings pane
// fade, and screenshots of the mixer in both themes with pixel probes.

import assert from 'node:assert/strict';

import { PNG } from 'pngjs';

import { pageSuite } from './harness.mjs';
import { channelCard, consoleGroups, easyCard } from './fixtures.mjs';
import { keepScreenshot, near, pixel, restingScreenshot, tokenRgb } from './pixels.mjs';

const suite = pageSuite();

const levelFrac = (v) => (v <= 0.001 ? 0 : Math.min(1, Math.max(0, (20 * Math.log10(v) + 60) / 63)));
const put = (page, selector, html) => page.evaluate(([s, h]) => { document.querySelector(s).innerHTML = h; }, [selector, html]);
// What the page's script says on the body while some input is soloed.
const soloing = (page, on) => page.evaluate((o) => document.body.toggleAttribute('data-soloing', o), on);
// The easy view draws its own lists whenever it likes (start-up, the defaults poll): a fixture goes
// into a box of its own at the top of the view.
const putEasy = (page, html) => page.evaluate((h) => {
  const view = document.querySelector('#view-easy');
  let box = view.querySelector(':scope > .look-fixture');
  if (!box) {
    box = Object.assign(document.createElement('div'), { className: 'look-fixture' });
    view.prepend(box);
  }
  box.innerHTML = h;
}, html);

suite.test('the meter cover at peak 0.5 is anchored at the top and scaled to 1 - 0.857', async ({ page }) => {
  const lit = levelFrac(0.5);
  assert.ok(Math.abs(lit - 0.857) < 0.001);
  await putEasy(page, `<div class="meter" id="m" style="height:126px"><div class="cover" style="transform:scaleY(${1 - lit})"></div><div class="hold"></div></div>`);
  const [meter, cover] = await page.evaluate(() => ['#m', '#m .cover'].map((s) => {
    const r = document.querySelector(s).getBoundingClientRect();
    return { top: r.top, height: r.height };
  }));
  assert.equal(cover.top, meter.top);
  assert.ok(Math.abs(cover.height - (1 - lit) * 126) < 0.5, `cover ${cover.height}px`);
});

for (const theme of ['dark', 'light']) {
  suite.test(`a fully lit meter is green, amber and red at 50, 82 and 94 % (${theme})`, { storage: { 'vw.theme': theme } }, async ({ page }) => {
    await putEasy(page, '<div class="meter" id="m" style="height:200px"><div class="cover" style="transform:scaleY(0)"></div><div class="hold"></div></div>');
    const png = PNG.sync.read(await page.locator('#m').screenshot());
    // Rows 100, 164 and 188 px from the bottom sit between the lines of the segment grid.
    const at = (fromBottom) => pixel(png, png.width / 2, png.height - 1 - fromBottom);
    near(at(100), await tokenRgb(page, '--ok'), '50 %');
    near(at(164), await tokenRgb(page, '--warn'), '82 %');
    near(at(188), await tokenRgb(page, '--err'), '94 %');
    near(at(103), await tokenRgb(page, '--surface'), 'a line of the segment grid');
  });
}

suite.test('an easy card names why it is silent: Muted, then No device, then Not soloed', async ({ page }) => {
  const cases = [
    [{ mute: true, off: true, solo: false }, 'Muted'],
    [{ mute: false, off: true, solo: false }, 'No device'],
    [{ mute: false, off: false, solo: false }, 'Not soloed'],
    [{ mute: false, off: false, solo: true }, ''],
  ];
  await put(page, '#view-mixer', channelCard('strip', 7, { solo: true }));
  await soloing(page, true);
  await putEasy(page, cases.map(([state], i) => easyCard('strip', i, state)).join(''));
  const pills = await page.$$eval('#view-easy .ec h3', (heads) => heads.map((h) => {
    const after = getComputedStyle(h, '::after');
    return after.display === 'none' ? '' : after.content.replaceAll('"', '');
  }));
  assert.deepEqual(pills, cases.map(([, pill]) => pill));
  // Without a soloed console strip, a card that is not soloed shows nothing.
  await page.evaluate(() => document.querySelector('#view-mixer [data-solo]').setAttribute('aria-pressed', 'false'));
  await soloing(page, false);
  const third = await page.evaluate(() => getComputedStyle(document.querySelectorAll('#view-easy .ec h3')[2], '::after').display);
  assert.equal(third, 'none');
  // A silent card greys its meter colours; a bus card does not grey for a solo.
  const dim = await tokenRgb(page, '--meter-dim');
  await put(page, '#view-mixer', channelCard('strip', 0, { solo: true }) + channelCard('strip', 1) + channelCard('bus', 0));
  await soloing(page, true);
  // The colours fade over 320 ms.
  await page.waitForFunction((rgb) => getComputedStyle(document.querySelectorAll('#view-mixer .ch')[1]).getPropertyValue('--lo') === rgb,
    `rgb(${dim.join(', ')})`, { timeout: 30_000 });
  const lo = await page.$$eval('#view-mixer .ch', (cards) => cards.map((c) => getComputedStyle(c).getPropertyValue('--lo')));
  assert.notEqual(lo[0], lo[1]);
  assert.notEqual(lo[2], lo[1]);
});

suite.test('each narrow-window width flips its one value', async ({ page }) => {
  // The views' own markup is read as it stands: the page's loops keep drawing into it while the
  // window is resized. Only the closed settings dialog gets a fixture body.
  await page.evaluate(() => {
    document.querySelector('#media').hidden = false;
    document.querySelector('#hk-body').innerHTML = '<nav class="set-nav" role="tablist"></nav><section id="set-pane"></section>';
  });
  const table = [
    [1360, 'advanced', () => getComputedStyle(document.querySelector('#media-meta')).display],
    [1100, 'advanced', () => getComputedStyle(document.querySelector('.tabs')).gridRowStart],
    [1000, 'advanced', () => getComputedStyle(document.querySelector('.net-side')).position],
    [900, 'easy', () => getComputedStyle(document.querySelector('#media-meta')).display],
    [860, 'easy', () => getComputedStyle(document.querySelector('#state-text')).position],
    [760, 'easy', () => getComputedStyle(document.querySelector('.easy-cols')).gridTemplateColumns.split(' ').length],
    [720, 'easy', () => getComputedStyle(document.querySelector('#hk-body')).gridTemplateColumns.split(' ').length],
    [700, 'easy', () => getComputedStyle(document.querySelector('#mode')).width],
    [560, 'advanced', () => getComputedStyle(document.querySelector('main')).paddingLeft],
  ];
  for (const [width, mode, read] of table) {
    await page.evaluate((m) => { document.body.dataset.mode = m; }, mode);
    const values = [];
    for (const w of [width + 1, width]) {
      await page.setViewportSize({ width: w, height: 800 });
      values.push(await page.evaluate(read));
    }
    assert.notDeepEqual(values[0], values[1], `${width} px: ${values[0]} stays`);
    const below = values[1];
    await page.setViewportSize({ width: width - 40, height: 800 });
    assert.deepEqual(await page.evaluate(read), below, `${width} px: holds below`);
  }
});

for (const reducedMotion of ['no-preference', 'reduce']) {
  suite.test(`animation and transition times (${reducedMotion} motion)`, { reducedMotion }, async ({ page }) => {
    const calm = reducedMotion === 'reduce';
    // Read in the same task that starts them: under reduced motion they last only 1 ms.
    const timing = await page.evaluate(() => {
      openDialog(document.querySelector('#keys'));
      toast('hello');
      document.querySelector('#state').dataset.state = 'running';
      const of = (el, opts) => el.getAnimations(opts).map((a) => [a.transitionProperty ?? a.animationName,
        a.effect.getTiming().duration, a.effect.getTiming().iterations]);
      return {
        dialog: of(document.querySelector('#keys')),
        toast: of(document.querySelector('.toast')),
        ring: of(document.querySelector('#state .dot'), { subtree: true }).filter(([name]) => name === 'ring'),
      };
    });
    const sorted = (list) => list.map((a) => JSON.stringify(a)).sort();
    assert.deepEqual(sorted(timing.dialog), sorted([['opacity', calm ? 1 : 200, 1], ['transform', calm ? 1 : 200, 1]]));
    assert.deepEqual(timing.toast, [['toast-in', calm ? 1 : 320, 1]]);
    assert.deepEqual(timing.ring, [['ring', calm ? 1 : 2000, calm ? 1 : Infinity]]);
  });
}

// The endless animations follow their easing curves sampled every 50 ms (the meters' poll) and
// hold each sample until the next, so the page repaints for them at most at the meters' rate.
const bezier = (x1, y1, x2, y2) => (x) => {
  const at = (a, b, t) => 3 * a * t * (1 - t) ** 2 + 3 * b * t * t * (1 - t) + t ** 3;
  let lo = 0;
  let hi = 1;
  for (let k = 0; k < 50; k += 1) {
    const mid = (lo + hi) / 2;
    if (at(x1, x2, mid) < x) lo = mid;
    else hi = mid;
  }
  return at(y1, y2, (lo + hi) / 2);
};
const easeOut = bezier(0.2, 0.8, 0.2, 1);
const easeInOut = bezier(0.42, 0, 0.58, 1);
const there = (f) => (t) => f(t <= 0.5 ? easeInOut(t / 0.5) : easeInOut((1 - t) / 0.5));
const endless = [
  // name, cycle in ms, [scale or shift, opacity] at a fraction t of the cycle
  ['ring', 2000, (t) => [1 + 1.8 * easeOut(t), 0.55 * (1 - easeOut(t))]],
  ['breathe', 2600, (t) => [null, 0.35 + 0.65 * easeInOut(t)]],
  ['live', 1600, there((p) => [1 - 0.25 * p, 1 - 0.65 * p])],
  ['flow', 1800, there((p) => [-2 + 4 * p, 0.35 + 0.65 * p])],
];

suite.test('endless animations follow their curves in 50 ms samples and hold between them', async ({ page }) => {
  const names = endless.map(([name]) => name);
  const drawn = await page.evaluate(async (wanted) => {
    document.querySelector('#state').dataset.state = 'running';
    document.querySelector('#e-power').setAttribute('aria-pressed', 'true');
    const out = {};
    for (const a of document.getAnimations().filter((x) => wanted.includes(x.animationName))) {
      if (out[a.animationName]) continue;
      a.pause();
      const { delay, duration } = a.effect.getTiming();
      const read = (ms) => {
        a.currentTime = delay + ms;
        const style = getComputedStyle(a.effect.target, a.effect.pseudoElement);
        const m = style.transform.match(/matrix\(([^)]*)\)/)?.[1].split(',').map(Number);
        return [m ? (a.animationName === 'flow' ? m[4] : m[0]) : null, Number(style.opacity)];
      };
      const samples = [];
      for (let ms = 0; ms < duration; ms += 50) samples.push([ms, read(ms + 1), read(ms + 49)]);
      out[a.animationName] = { duration, samples };
    }
    return out;
  }, names);
  assert.deepEqual(Object.keys(drawn).sort(), [...names].sort());
  for (const [name, cycle, curve] of endless) {
    assert.equal(drawn[name].duration, cycle, name);
    for (const [ms, early, late] of drawn[name].samples) {
      assert.deepEqual(late, early, `${name} at ${ms} ms: held until the next sample`);
      const [shape, opacity] = curve(ms / cycle);
      assert.ok(Math.abs(early[1] - opacity) <= 0.011, `${name} at ${ms} ms: opacity ${early[1]}, the curve ${opacity}`);
      if (shape !== null) assert.ok(Math.abs(early[0] - shape) <= 0.051, `${name} at ${ms} ms: ${early[0]}, the curve ${shape}`);
    }
  }
});

// Each runs on a layer of its own, and all of them stand still while the window is hidden.
suite.test('endless animations have layers of their own and stand still while the window is hidden', async ({ page }) => {
  const names = endless.map(([name]) => name);
  const states = await page.evaluate(async (wanted) => {
    document.querySelector('#state').dataset.state = 'running';
    document.querySelector('#e-power').setAttribute('aria-pressed', 'true');
    const hide = (hidden) => {
      Object.defineProperty(document, 'hidden', { configurable: true, get: () => hidden });
      document.dispatchEvent(new Event('visibilitychange'));
    };
    const read = () => {
      const out = {};
      for (const a of document.getAnimations().filter((x) => wanted.includes(x.animationName))) {
        const style = getComputedStyle(a.effect.target, a.effect.pseudoElement);
        (out[a.animationName] ??= []).push([a.playState, style.willChange]);
      }
      return out;
    };
    const shown = read();
    hide(true);
    const hidden = read();
    hide(false);
    const again = read();
    delete document.hidden;
    return { shown, hidden, again };
  }, names);
  for (const name of names) {
    for (const [play, layer] of states.shown[name]) {
      assert.equal(play, 'running', `${name} runs while shown`);
      assert.ok(layer.includes('opacity'), `${name} has its own layer: ${layer}`);
      if (name !== 'breathe') assert.ok(layer.includes('transform'), `${name} has its own layer: ${layer}`);
    }
    assert.deepEqual(states.hidden[name].map(([play]) => play), states.hidden[name].map(() => 'paused'),
      `${name} stands still while hidden`);
    assert.deepEqual(states.again[name].map(([play]) => play), states.again[name].map(() => 'running'),
      `${name} runs again once shown`);
  }
});

suite.test('leave marks, fades and removes once; a cancelled exit removes too', async ({ page }) => {
  const result = await page.evaluate(async () => {
    const make = () => document.body.appendChild(Object.assign(document.createElement('div'), { className: 'toast' }));
    const a = make();
    leave(a);
    leave(a);
    const marked = a.dataset.leaving;
    const exits = a.getAnimations().filter((x) => !x.animationName);
    const timing = exits.map((x) => [x.effect.getTiming().duration, x.effect.getTiming().easing]);
    // Read before anything awaits: the exit may end at any later moment on a busy machine.
    const stillThere = a.isConnected;
    const b = make();
    leave(b);
    const bExit = b.getAnimations().filter((x) => !x.animationName)[0];
    // Taken before cancel(), which rejects this promise and starts a new one.
    const bEnded = bExit.finished.catch(() => {});
    bExit.cancel();
    await bEnded;
    const cancelledGone = !b.isConnected;
    const gone = document.createElement('div');
    leave(gone);
    // leave() chained the removal on the exit's end before this wait did.
    await exits[0]?.finished;
    return { marked, timing, stillThere, aGone: !a.isConnected, cancelledGone };
  });
  assert.deepEqual(result, { marked: '1', timing: [[180, 'cubic-bezier(0.4, 0, 1, 1)']], stillThere: true, aGone: true, cancelledGone: true });
});

suite.test('morph runs the change without a transition while the page is hidden or calm', async ({ page, setHidden }) => {
  await page.evaluate(() => {
    document.querySelector('#view-easy').insertAdjacentHTML('beforeend', '<article class="ec" data-ch="strip-3"></article>');
    window.__transitions = 0;
    const start = document.startViewTransition.bind(document);
    document.startViewTransition = (update) => { window.__transitions += 1; return start(update); };
  });
  const run = () => page.evaluate(async () => {
    let ran = false;
    const back = morph(() => { ran = true; return 'done'; });
    const sync = ran;
    for (const end = Date.now() + 30_000; !ran && Date.now() < end;) await new Promise((resolve) => setTimeout(resolve, 20));
    return { back: back ?? null, sync, ran, transitions: window.__transitions };
  });
  await setHidden(true);
  assert.deepEqual(await run(), { back: 'done', sync: true, ran: true, transitions: 0 });
  await setHidden(false);
  await page.emulateMedia({ reducedMotion: 'reduce' });
  assert.deepEqual(await run(), { back: 'done', sync: true, ran: true, transitions: 0 });
  await page.emulateMedia({ reducedMotion: 'no-preference' });
  assert.deepEqual(await run(), { back: null, sync: false, ran: true, transitions: 1 });
  assert.equal(await page.evaluate(() => document.querySelector('.ec[data-ch="strip-3"]').style.viewTransitionName), 'ec-strip-3');
});

suite.test('the settings pane fades in only when another section is chosen', async ({ page }) => {
  const draw = (section, text) => page.evaluate(async ([s, t]) => {
    document.querySelector('#hk-body').innerHTML = `<nav class="set-nav" role="tablist"></nav><section id="set-pane" aria-labelledby="set-tab-${s}">${t}</section>`;
    await new Promise((resolve) => setTimeout(resolve, 0));
    return document.querySelector('#set-pane').getAnimations().map((a) => a.effect.getTiming().duration);
  }, [section, text]);
  assert.deepEqual(await draw('general', 'first'), []);
  assert.deepEqual(await draw('general', 'edited'), []);
  assert.deepEqual(await draw('audio', 'other'), [200]);
  await page.evaluate(() => { document.querySelector('#hk-body').innerHTML = ''; });
  assert.deepEqual(await draw('sound', 'after none'), []);
});

for (const theme of ['dark', 'light']) {
  suite.test(`the mixer at 1180 x 800 (${theme}): background, a button and the Start button`, {
    storage: { 'vw.theme': theme }, viewport: { width: 1180, height: 800 },
  }, async ({ page }) => {
    await page.evaluate(([strips, buses]) => {
      document.body.dataset.mode = 'advanced';
      document.querySelector('#view-mixer').innerHTML = `<div class="view-head"><h2>Inputs</h2><p class="hint">Pick a device for each input, then light up the outputs it should play on.</p></div>
        <div id="strips" class="console">${strips}</div>
        <div class="view-head"><h2>Outputs</h2><p class="hint">A1–A5 are speakers and headphones; B1–B3 are virtual outputs other apps can record from.</p></div>
        <div id="buses" class="console">${buses}</div>`;
      markSel();
    }, [
      consoleGroups('strip', { 0: { level: 0.62, hold: 0.7, gain: -35, tag: '#0090ff' }, 1: { level: 0.9, hold: 0.95, solo: true }, 2: { mute: true, level: 0.3 }, 3: { off: true }, 5: { level: 0.45, hold: 0.5 } }),
      consoleGroups('bus', { 0: { level: 0.7, hold: 0.8, gain: 45 }, 1: { level: 0.5 }, 5: { off: true } }),
    ]);
    const png = keepScreenshot(`mixer-${theme}.png`, await restingScreenshot(page));
    assert.deepEqual([png.width, png.height], [1180, 800]);
    const box = (selector) => page.evaluate((s) => {
      const r = document.querySelector(s).getBoundingClientRect();
      return { x: r.x, y: r.y, w: r.width, h: r.height };
    }, selector);
    const main = await box('main');
    const strips = await box('#strips');
    near(pixel(png, main.x + 6, strips.y - 2), await tokenRgb(page, '--bg'), 'page background left of the views');
    const theme_ = await box('#theme');
    near(pixel(png, theme_.x + 4, theme_.y + theme_.h / 2), await tokenRgb(page, '--surface-2'), 'an icon button');
    const go = await box('#go');
    near(pixel(png, go.x + 5, go.y + go.h / 2), await tokenRgb(page, '--accent'), 'the Start button');
  });
}
