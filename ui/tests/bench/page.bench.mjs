// Page bench, run by hand (not part of the test suite):
//
//   VINDLE_TESTHOST=build-test/tools/vindle-testhost VINDLE_AURAVINDLE=build-test/vindle-ui/auravindle \
//     node ui/tests/bench/page.bench.mjs [--skeleton path/to/older/auravindle] [--runs 10] [--only easy-render,...]
//
// meter-poll   one meters poll drawn into 16 console meters, 8 matrix rows and the easy meters,
//              audio on with a simulated 1 kHz tone, for 10 s under a Chromium trace: main-thread
//              script time per poll (target < 2 ms at the 95th percentile) and Layout events (0).
// theme-switch toggleTheme with the console drawn: style recalculation plus paint until the next
//              frame (target < 16 ms).
// easy-meters  drawEasyMeters over 16 easy cards: time per poll (target < 0.5 ms at the 95th
//              percentile) and Layout events while drawing (0: transforms only).
// easy-render  renderEasy with 16 cards built afresh, script plus the style and layout it causes
//              (target < 8 ms at the 95th percentile), and a redraw with one card changed; a card
//              added through change (inside morph): the longest task of the page's main thread
//              until the transition has finished (target < 50 ms).
// easy-poll    commands the easy poll sends in 10 s shown and visible (apps at most one per
//              500 ms, default_status at most one per 2 s), then 5 s in the advanced mode and 5 s
//              hidden (none of either).
// easy-drag    an easy card's volume step to the start of its set_graph request (target: within
//              one frame, 16.7 ms, at the 95th percentile).
// first-paint  first contentful paint of the real window (Xvfb and a private session bus, read
//              through the window's test hook) over cold starts: median (target < 300 ms when the
//              machine is idle); with --skeleton, the same for another build, alternating, and
//              this build's median must stay within 50 ms above it.
// meter-poll times the page's own drawMeters once the console is built; without it, the bench
// draws the page's meter markup (tests/fixtures.mjs) by the same rule.

import { spawn, spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

import { Host, launchBrowser, openPage } from '../harness.mjs';
import { channelCard, consoleGroups, easyCard } from '../fixtures.mjs';

const HERE = dirname(fileURLToPath(import.meta.url));
const ROOT = resolve(HERE, '../../..');
const args = process.argv.slice(2);
const option = (name, fallback) => {
  const at = args.indexOf(name);
  return at >= 0 ? args[at + 1] : fallback;
};
const sleep = (ms) => new Promise((done) => setTimeout(done, ms));
const median = (list) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)];
const pct = (list, p) => [...list].sort((a, b) => a - b)[Math.min(list.length - 1, Math.floor(list.length * p))];
const fmt = (ms) => `${ms.toFixed(2)} ms`;
let failed = false;
const report = (name, ok, text) => {
  console.log(`${name.padEnd(13)} ${ok ? 'ok  ' : 'OVER'} ${text}`);
  if (!ok) failed = true;
};

// The drawing rule of a meters poll (level fraction, 24 dB/s fall, hold), as the meter loop does.
function installMeterDraw() {
  const shown = new Float32Array(16);
  const held = new Float32Array(16);
  let last = performance.now();
  const frac = (v) => (v <= 0.001 ? 0 : Math.min(1, Math.max(0, (20 * Math.log10(v) + 60) / 63)));
  window.__drawMeters = (m) => {
    const now = performance.now();
    const fall = ((now - last) / 1000) * 24 / 63;
    const peaks = [...m.strips, ...m.buses];
    for (let slot = 0; slot < 16; slot += 1) {
      const f = frac(peaks[slot]);
      shown[slot] = Math.max(f, shown[slot] - fall);
      held[slot] = Math.max(f, held[slot] - fall / 2);
      const kind = slot < 8 ? 'strip' : 'bus';
      const i = slot % 8;
      const card = document.querySelector(`#view-mixer [data-sel="${kind}-${i}"]`);
      const cover = card?.querySelector('.cover');
      const hold = card?.querySelector('.hold');
      if (cover) cover.style.transform = `scaleY(${1 - shown[slot]})`;
      if (hold) {
        hold.style.transform = `translateY(${(1 - held[slot]) * 100}%)`;
        hold.style.opacity = held[slot] > 0.01 ? '1' : '0';
      }
      if (slot < 8) document.getElementById(`row${slot}`)?.style.setProperty('--lvl', shown[slot].toFixed(2));
    }
    for (const el of document.querySelectorAll('#view-easy [data-lvl]')) el.style.transform = `scaleX(${1 - shown[+el.dataset.lvl]})`;
    for (const el of document.querySelectorAll('#view-easy [data-hold]')) {
      const h = held[+el.dataset.hold];
      el.style.transform = `translateX(${(h - 1) * 100}%)`;
      el.style.opacity = h > 0.01 ? '1' : '0';
    }
    last = now;
  };
}

async function drawViews(page) {
  const rows = Array.from({ length: 8 }, (_, i) => `<tr id="row${i}" style="--lvl:0"><th>In ${i + 1}</th>${
    Array.from({ length: 8 }, (_, k) => `<td><button class="cell" type="button" data-rt="${i}-${k}" aria-pressed="${k === i % 5}"></button></td>`).join('')}</tr>`).join('');
  await page.evaluate(([strips, buses, matrix, easy]) => {
    document.querySelector('#view-mixer').innerHTML = `<div id="strips" class="console">${strips}</div><div id="buses" class="console">${buses}</div>`;
    document.querySelector('#view-routing').innerHTML = `<div class="matrix-wrap"><table class="matrix"><tbody>${matrix}</tbody></table></div>`;
    document.querySelector('#view-easy').insertAdjacentHTML('beforeend', `<div class="easy-cols"><div class="easy-list">${easy}</div></div>`);
  }, [consoleGroups('strip'), consoleGroups('bus'), rows,
    [easyCard('strip', 0), easyCard('strip', 1), easyCard('bus', 0), easyCard('bus', 1)].join('')]);
}

// The events of the page's own main thread: the renderer main thread that was busiest.
function pageThread(events) {
  const mains = new Set(events.filter((e) => e.name === 'thread_name' && e.args?.name === 'CrRendererMain').map((e) => `${e.pid}:${e.tid}`));
  const busy = new Map();
  for (const e of events) {
    const key = `${e.pid}:${e.tid}`;
    if (mains.has(key) && e.name === 'RunTask') busy.set(key, (busy.get(key) ?? 0) + (e.dur ?? 0));
  }
  const [main] = [...busy.entries()].sort((a, b) => b[1] - a[1])[0] ?? [];
  return events.filter((e) => `${e.pid}:${e.tid}` === main);
}

async function tracing(browser, page, body) {
  await browser.startTracing(page, { categories: ['devtools.timeline', 'disabled-by-default-devtools.timeline'] });
  await body();
  const events = JSON.parse((await browser.stopTracing()).toString()).traceEvents;
  return events;
}

async function meterPoll(browser, host) {
  const session = await openPage(browser, host, { viewport: { width: 1180, height: 800 } });
  const { page } = session;
  // The page's own meter loop draws once the console is built; until then, the same rule here.
  const ownLoop = await page.evaluate(() => typeof drawMeters === 'function');
  if (!ownLoop) {
    await drawViews(page);
    await page.evaluate(installMeterDraw);
  }
  await page.evaluate(async () => {
    document.body.dataset.mode = 'advanced';
    preset.inputs[0] = 'Mic (USB)';
    preset.outputs[0] = 'Speakers';
    preset.graph.strips[0].routes[0] = true;
    renderAll();
    await start();
  });
  const events = await tracing(browser, page, () => page.evaluate(async (own) => {
    window.__polls = [];
    const timed = (draw) => (meters) => {
      const t0 = performance.now();
      draw(meters);
      window.__polls.push(performance.now() - t0);
    };
    if (own) {
      drawMeters = timed(drawMeters);  // the meter loop calls it by name on every poll
      await new Promise((done) => setTimeout(done, 10000));
      return;
    }
    const draw = timed(window.__drawMeters);
    const end = performance.now() + 10000;
    while (performance.now() < end) {
      draw(await invoke('meters', {}));
      await new Promise((done) => setTimeout(done, 50));
    }
  }, ownLoop));
  const polls = await page.evaluate(() => window.__polls);
  const lit = await page.evaluate(() => document.querySelector('#ms0, #view-mixer [data-sel="strip-0"] .cover')?.style.transform);
  await page.evaluate(() => stop());
  await session.context.close();
  const layouts = events.filter((e) => e.name === 'Layout').length;
  report('meter-poll', pct(polls, 0.95) < 2 && layouts === 0,
    `${ownLoop ? "the page's meter loop" : 'stand-in draw'}, ${polls.length} polls: draw median ${fmt(median(polls))}, `
    + `p95 ${fmt(pct(polls, 0.95))}, p99 ${fmt(pct(polls, 0.99))}; Layout events ${layouts}; In 1 cover ${lit}`);
}

async function themeSwitch(browser, host) {
  const session = await openPage(browser, host, { viewport: { width: 1180, height: 800 } });
  const { page } = session;
  await page.evaluate(() => { document.body.dataset.mode = 'advanced'; });
  await drawViews(page);
  const costs = [];
  for (let run = 0; run < 10; run += 1) {
    const events = await tracing(browser, page, () => page.evaluate(() => new Promise((done) => {
      toggleTheme();
      requestAnimationFrame(() => requestAnimationFrame(done));
    })));
    // Thread time: what the main thread spent, not the time it waited for a core.
    const ms = (names) => pageThread(events).filter((e) => names.includes(e.name)).reduce((sum, e) => sum + (e.tdur ?? e.dur ?? 0) / 1000, 0);
    costs.push(ms(['UpdateLayoutTree', 'RecalculateStyles']) + ms(['Paint', 'PrePaint']));
  }
  await session.context.close();
  report('theme-switch', Math.max(...costs) < 16, `style recalc + paint: median ${fmt(median(costs))}, max ${fmt(Math.max(...costs))}`);
}

// A session with all 16 slots used, for the easy view's cases.
function fullSession() {
  return {
    inputs: ['Mic (USB)', null, null, null, null, null, null, null],
    outputs: ['Speakers', null, null, null, null, null, null, null],
    strip_meta: Array.from({ length: 8 }, (_, i) => ({ kind: 'device', name: `Input ${i + 1}` })),
    bus_meta: Array.from({ length: 8 }, (_, b) => ({ kind: 'device', name: `Output ${b + 1}` })),
  };
}

async function easyMeters(browser, host) {
  const session = await openPage(browser, host, { viewport: { width: 1180, height: 800 }, storage: { 'vw.session': fullSession() } });
  const { page } = session;
  await page.waitForFunction(() => document.querySelectorAll('#view-easy [data-lvl]').length === 16);
  const times = [];
  const events = await tracing(browser, page, async () => {
    for (let run = 0; run < 20; run += 1) {
      times.push(...await page.evaluate(() => {
        const out = [];
        for (let poll = 0; poll < 10; poll += 1) {
          for (let slot = 0; slot < 16; slot += 1) {
            shown[slot] = Math.random();
            held[slot] = Math.random();
          }
          const t0 = performance.now();
          drawEasyMeters();
          out.push(performance.now() - t0);
        }
        return new Promise((done) => requestAnimationFrame(() => done(out)));
      }));
    }
  });
  await session.context.close();
  const layouts = events.filter((e) => e.name === 'Layout').length;
  report('easy-meters', pct(times, 0.95) < 0.5 && layouts === 0,
    `${times.length} polls over 16 meters: median ${fmt(median(times))}, p95 ${fmt(pct(times, 0.95))}; Layout events ${layouts}`);
}

async function easyRender(browser, host) {
  const session = await openPage(browser, host, { viewport: { width: 1180, height: 800 }, storage: { 'vw.session': fullSession() } });
  const { page } = session;
  await page.waitForFunction(() => document.querySelectorAll('#view-easy .ec').length === 16);
  // Script plus the style and layout it forces, timed in the page: all 16 cards built afresh, and
  // a redraw in which one card changed (the others are kept).
  const [fresh, oneChanged] = await page.evaluate(() => {
    const time = (before) => {
      const out = [];
      for (let run = 0; run < 40; run += 1) {
        before(run);
        document.body.getBoundingClientRect();
        const t0 = performance.now();
        renderEasy();
        document.body.getBoundingClientRect();
        out.push(performance.now() - t0);
      }
      return out;
    };
    return [
      time(() => {
        $('#e-ins').replaceChildren();
        $('#e-outs').replaceChildren();
      }),
      time((run) => { preset.strip_meta[0].name = `Input 1 (${run})`; }),
    ];
  });
  // A card added as the add flows add one: inside a view transition.
  await page.evaluate(() => change(() => putStrip(7, null, {})));
  const events = await tracing(browser, page, () => page.evaluate(async () => {
    const transitions = [];
    const start = document.startViewTransition.bind(document);
    document.startViewTransition = (update) => {
      const transition = start(update);
      transitions.push(transition.finished.catch(() => {}));
      return transition;
    };
    await change(() => putStrip(7, null, { kind: 'device', name: 'Input 8' }));
    await Promise.all(transitions);
    document.startViewTransition = start;
    return transitions.length;
  }));
  await session.context.close();
  const tasks = pageThread(events).filter((e) => e.name === 'RunTask').map((e) => (e.dur ?? 0) / 1000);
  report('easy-render', pct(fresh, 0.95) < 8 && Math.max(...tasks) < 50,
    `renderEasy with style and layout, 16 cards built: median ${fmt(median(fresh))}, p95 ${fmt(pct(fresh, 0.95))}; `
    + `one of 16 changed: median ${fmt(median(oneChanged))}, p95 ${fmt(pct(oneChanged, 0.95))}; `
    + `card added in a transition: longest task ${fmt(Math.max(...tasks))}`);
}

async function easyPoll(browser, host) {
  const session = await openPage(browser, host, { viewport: { width: 1180, height: 800 } });
  const { page, calls } = session;
  const count = () => [calls('apps').length, calls('default_status').length];
  const during = async (ms) => {
    const [apps0, defaults0] = count();
    await sleep(ms);
    const [apps1, defaults1] = count();
    return [apps1 - apps0, defaults1 - defaults0];
  };
  await sleep(1000);
  const shownWindow = await during(10000);
  await page.evaluate(() => setMode('advanced'));
  await sleep(600);
  const advancedWindow = await during(5000);
  await page.evaluate(() => setMode('easy'));
  await session.setHidden(true);
  await sleep(600);
  const hiddenWindow = await during(5000);
  await session.context.close();
  const ok = shownWindow[0] <= 21 && shownWindow[0] >= 10 && shownWindow[1] <= 6
    && advancedWindow.every((n) => n === 0) && hiddenWindow.every((n) => n === 0);
  report('easy-poll', ok, `10 s shown: ${shownWindow[0]} apps, ${shownWindow[1]} default_status; 5 s advanced: `
    + `${advancedWindow.join(', ')}; 5 s hidden: ${hiddenWindow.join(', ')}`);
}

async function easyDrag(browser, host) {
  const session = await openPage(browser, host, { viewport: { width: 1180, height: 800 }, storage: { 'vw.session': fullSession() } });
  const { page } = session;
  await page.waitForSelector('#view-easy [data-gain="strip-0"]');
  const lags = await page.evaluate(async () => {
    const slider = document.querySelector('#view-easy [data-gain="strip-0"]');
    const out = [];
    for (let step = 0; step < 60; step += 1) {
      performance.clearResourceTimings();
      slider.value = String(-300 + step * 5);
      const t0 = performance.now();
      slider.dispatchEvent(new Event('input', { bubbles: true }));
      // Wait for this step's request to be answered, so the next one finds none in flight.
      for (let look = 0; look < 200; look += 1) {
        const entry = performance.getEntriesByType('resource').find((e) => e.name.endsWith('/ipc/set_graph'));
        if (entry) {
          out.push(entry.startTime - t0);
          break;
        }
        await new Promise((done) => setTimeout(done, 5));
      }
      await new Promise((done) => setTimeout(done, 20));
    }
    return out;
  });
  await session.context.close();
  report('easy-drag', lags.length === 60 && pct(lags, 0.95) < 16.7,
    `${lags.length} steps: input to set_graph request median ${fmt(median(lags))}, p95 ${fmt(pct(lags, 0.95))}`);
}

// One cold start of a program build in this desktop session: its first contentful paint.
async function firstPaint(program) {
  const folder = mkdtempSync(join(process.env.XDG_RUNTIME_DIR ?? tmpdir(), 'fcp-'));
  const env = {
    ...process.env, AURAVINDLE_TEST_HOOK: '1', AURAVINDLE_PLATFORM: 'sim', AURAVINDLE_SIM_DIR: join(folder, 'sim'),
    XDG_RUNTIME_DIR: folder, XDG_DATA_HOME: join(folder, 'data'), XDG_CACHE_HOME: join(folder, 'cache'),
  };
  const child = spawn(program, [], { env, stdio: 'ignore' });
  const read = () => spawnSync('gdbus', ['call', '--session', '--dest', 'app.auravindle.TestHook', '--object-path',
    '/app/auravindle/TestHook', '--method', 'app.auravindle.TestHook.Evaluate',
    "return performance.getEntriesByName('first-contentful-paint')[0]?.startTime ?? null"], { encoding: 'utf8' }).stdout;
  let value = null;
  for (let look = 0; look < 300 && value === null; look += 1) {
    const match = /\('([^']*)',\)/.exec(read() ?? '');
    if (match && match[1] !== 'null') value = Number(match[1]);
    else await sleep(50);
  }
  const ended = new Promise((done) => child.once('exit', done));
  child.kill('SIGTERM');
  await ended;
  // Its web processes can still be writing their caches for a moment after it ends; what is
  // left goes with the desktop session's folders.
  try {
    rmSync(folder, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
  } catch {
    // removed with the session
  }
  return value;
}

async function firstPaints() {
  const runs = Number(option('--runs', '10'));
  const program = process.env.VINDLE_AURAVINDLE ?? join(ROOT, 'build-test/vindle-ui/auravindle');
  const skeleton = option('--skeleton');
  const ours = [];
  const theirs = [];
  for (let run = 0; run < runs; run += 1) {
    ours.push(await firstPaint(program));
    if (skeleton) theirs.push(await firstPaint(skeleton));
  }
  const text = `${runs} cold starts: median ${fmt(median(ours))} (${ours.map((v) => v.toFixed(0)).join(' ')})`;
  if (!skeleton) return report('first-paint', median(ours) < 300, text);
  report('first-paint', median(ours) < 300 && median(ours) <= median(theirs) + 50,
    `${text}; skeleton median ${fmt(median(theirs))} (${theirs.map((v) => v.toFixed(0)).join(' ')})`);
}

if (args.includes('--in-session')) {
  await firstPaints();
} else {
  const host = await Host.start({ world: { recording_devices: ['Mic (USB)'], playback_devices: ['Speakers'], tones: { 'Mic (USB)': 0.5 } } });
  const browser = await launchBrowser();
  // --only name,name runs those cases alone (first-paint included only when named).
  const only = option('--only', '').split(',').filter(Boolean);
  const cases = { 'meter-poll': meterPoll, 'theme-switch': themeSwitch, 'easy-meters': easyMeters, 'easy-render': easyRender,
    'easy-poll': easyPoll, 'easy-drag': easyDrag };
  try {
    for (const [name, run] of Object.entries(cases)) if (!only.length || only.includes(name)) await run(browser, host);
  } finally {
    await browser.close();
    await host.stop();
  }
  // The window needs a display and a session bus of its own.
  const skipPaint = option('--only', '') !== '' && !option('--only', '').split(',').includes('first-paint');
  if (!skipPaint) {
    const inner = spawnSync(join(ROOT, 'scripts/desktop-session.sh'),
      [process.execPath, fileURLToPath(import.meta.url), '--in-session', ...args], { stdio: 'inherit', env: process.env });
    if (inner.status !== 0) failed = true;
  }
}
process.exitCode = failed ? 1 : 0;
