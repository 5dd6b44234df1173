// Page bench, run by hand (not part of the test suite):
//
//   VINDLE_TESTHOST=build-test/tools/vindle-testhost VINDLE_AURAVINDLE=build-test/vindle-ui/auravindle \
//     node ui/tests/bench/page.bench.mjs [--skeleton path/to/older/auravindle] [--runs 10]
//
// meter-poll   one meters poll drawn into 16 console meters, 8 matrix rows and the easy meters,
//              audio on with a simulated 1 kHz tone, for 10 s under a Chromium trace: main-thread
//              script time per poll (target < 2 ms at the 95th percentile) and Layout events (0).
// theme-switch toggleTheme with the console drawn: style recalculation plus paint until the next
//              frame (target < 16 ms).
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
    const ms = (names) => events.filter((e) => names.includes(e.name)).reduce((sum, e) => sum + (e.tdur ?? e.dur ?? 0) / 1000, 0);
    costs.push(ms(['UpdateLayoutTree', 'RecalculateStyles']) + ms(['Paint', 'PrePaint']));
  }
  await session.context.close();
  report('theme-switch', Math.max(...costs) < 16, `style recalc + paint: median ${fmt(median(costs))}, max ${fmt(Math.max(...costs))}`);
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
  try {
    await meterPoll(browser, host);
    await themeSwitch(browser, host);
  } finally {
    await browser.close();
    await host.stop();
  }
  // The window needs a display and a session bus of its own.
  const inner = spawnSync(join(ROOT, 'scripts/desktop-session.sh'),
    [process.execPath, fileURLToPath(import.meta.url), '--in-session', ...args], { stdio: 'inherit', env: process.env });
  if (inner.status !== 0) failed = true;
}
process.exitCode = failed ? 1 : 0;
