// Page bench, run by hand (not part of the test suite):
//
//   VINDLE_TESTHOST=build-test/tools/vindle-testhost VINDLE_AURAVINDLE=build-test/vindle-desktop/auravindle \
//     node ui/tests/bench/page.bench.mjs [--skeleton path/to/older/auravindle] [--runs 10] [--only easy-render,...]
//
// meter-poll   the page's own meter loop drawing into the console's 16 meters, the matrix's 8 rows
//              and the easy meters, audio on with a simulated 1 kHz tone, for 10 s under a Chromium
//              trace: script time per poll (target < 2 ms at the 95th percentile) and Layout
//              events (0).
// fader-drag   a scripted input event on a console fader to the page's /ipc/set_graph request,
//              200 events each with no push in flight (target < 16 ms at the 95th percentile);
//              then 200 events back to back: never two set_graph calls in flight, the last value
//              sent last.
// set-level    setLevel updating every copy of a channel's gain, main-thread time (target < 0.5 ms
//              at the 95th percentile).
// knob-move    a real pointer move on a tone knob: its dispatch, setKnob included, main-thread time
//              (target < 0.5 ms at the 95th percentile).
// pad-drag     a drag on the drawer's colour pad under a trace: every Layout it causes stays
//              inside the pad panel.
// render       renderMixer plus renderMatrix (16 cards, 64 cells): main-thread time (target < 10 ms
//              at the 95th percentile).
// theme-switch toggleTheme with the console drawn: style recalculation plus paint until the next
//              frame (target < 16 ms), with the style and paint parts and the largest restyle's
//              element count beside it; each switch once the last one's fade has ended, whose
//              ending (style and paint) is reported beside it.
// easy-meters  drawEasyMeters over 16 easy cards: time per poll (target < 0.5 ms at the 95th
//              percentile) and Layout events while drawing (0: transforms only).
// easy-render  renderEasy with 16 cards built afresh, script plus the style and layout it causes
//              (target < 8 ms at the 95th percentile), and a redraw with one card changed, each
//              with the main thread's parse, style and layout time per redraw from a trace; a card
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
// status-poll  one status poll with 8 incoming and 8 outgoing live streams drawn on the network
//              view's cards (statistics made up, bytes growing): script time per poll (target
//              < 1 ms), and no card is rebuilt.
// presets      renderPresets with 200 saved presets, each a whole default session (target < 20 ms).
// settings     a redraw of the Settings dialog's Configs section with 50 configs (target < 8 ms).
// setup-meter  the setup wizard's level meter on its microphone step, In 1's level changing every
//              frame, under a trace: main-thread time of each frame's callback (target < 0.3 ms at
//              the 95th percentile), Layout events (0: transform only), and frames drawn after the
//              wizard closed (0).
// (stream-views runs status-poll, stream-edit, presets and settings.)
// keydown      a keydown dispatched on a focused fader, every listener on its way: M (mute, a push
//              noted while one is in flight), S (solo), a key the page does not take, and Enter
//              without Ctrl: main-thread time per event (target < 0.5 ms at the 95th percentile).
// media-poll   media calls in 10 s with the page visible (one per second) and in 5 s hidden (none).
// update-progress  update_progress calls in 5 s without an install (none) and during a 3 s
//              install (4 per second).
// stream-edit  a change of a stream's port with audio on: when its start is sent, measured from the
//              moment the re-render has settled (target: within one frame, 16.7 ms).
// events       an empty poll_events round of the page's event loop, the answer made at once in the
//              page: script time from the call to the next poll's scheduling, one run of script (target < 0.3 ms at
//              the 95th percentile); and a strip_gain event pushed through the host's /test/event
//              to the page's set_graph request (target < 150 ms at the 95th percentile).
// remote-publish mixerState plus its publish_state call with all 16 slots in use, the call answered
//              at once in the page: main-thread time per round (target < 0.5 ms at the 95th
//              percentile).
// pc-drag      a quick drag over another PC's gain slider, 60 steps 10 ms apart, that PC answering
//              each action in 40 ms: pc_call never twice in flight, fewer calls than steps, the
//              last value sent last; then 3 s on another Settings section and 3 s with the window
//              hidden: no pc_call at all.
// The console, matrix and easy meters are drawn by their views once those are built; until then
// the bench draws the page's own markup for them (tests/fixtures.mjs) by the same rule.

import { spawn, spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

import { Host, launchBrowser, openPage } from '../harness.mjs';
import { easyCard } from '../fixtures.mjs';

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

// The easy cards' meters, until the easy view draws its own cards.
async function drawEasyCards(page) {
  await page.evaluate((easy) => {
    document.querySelector('#view-easy').insertAdjacentHTML('beforeend', `<div class="easy-cols"><div class="easy-list">${easy}</div></div>`);
  }, [easyCard('strip', 0), easyCard('strip', 1), easyCard('bus', 0), easyCard('bus', 1)].join(''));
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

async function tracing(browser, page, body, categories = ['devtools.timeline', 'disabled-by-default-devtools.timeline']) {
  await browser.startTracing(page, { categories });
  await body();
  const events = JSON.parse((await browser.stopTracing()).toString()).traceEvents;
  return events;
}

// Thread time, in ms, of each of `count` page tasks that run task(n) under a trace: what the main
// thread spent on it, not the time it waited for a core on a busy machine.
async function taskTimes(browser, page, count, task) {
  await page.evaluate(`window.__task = ${task}`);
  let ids = [];
  const events = await tracing(browser, page, async () => {
    ids = await page.evaluate(async (total) => {
      const out = [];
      for (let n = 0; n < total; n += 1) await new Promise((done) => { out.push(setTimeout(() => { window.__task(n); done(); })); });
      return out;
    }, count);
  });
  const ours = new Set(ids);
  return events.filter((e) => e.name === 'TimerFire' && ours.has(e.args?.data?.timerId)).map((e) => (e.tdur ?? e.dur) / 1000);
}

const ADVANCED = { 'vw.mode': 'advanced' };
const advanced = (page) => page.evaluate(() => { document.body.dataset.mode = 'advanced'; });

async function meterPoll(browser, host) {
  const session = await openPage(browser, host, { storage: ADVANCED, viewport: { width: 1180, height: 800 } });
  const { page } = session;
  await advanced(page);
  await drawEasyCards(page);
  await page.evaluate(async () => {
    preset.inputs[0] = 'Mic (USB)';
    preset.outputs[0] = 'Speakers';
    preset.graph.strips[0].routes[0] = true;
    renderAll();
    await start();
    // The easy view's own meters are not drawn yet: the loop draws its cards' meters by the same rule.
    window.drawEasyMeters = () => {
      for (const el of document.querySelectorAll('#view-easy [data-lvl]')) el.style.transform = `scaleX(${1 - shown[+el.dataset.lvl]})`;
      for (const el of document.querySelectorAll('#view-easy [data-hold]')) drawHold(el, held[+el.dataset.hold], true);
    };
    // Time each poll's drawing as the page's meter loop runs it.
    window.__polls = [];
    const draw = drawMeters;
    window.drawMeters = (meters) => {
      const t0 = performance.now();
      draw(meters);
      window.__polls.push(performance.now() - t0);
    };
  });
  const events = await tracing(browser, page, () => sleep(10000));
  const polls = await page.evaluate(() => window.__polls);
  const lit = await page.evaluate(() => document.querySelector('#ms0').style.transform);
  await page.evaluate(() => stop());
  await session.context.close();
  const layouts = events.filter((e) => e.name === 'Layout').length;
  report('meter-poll', pct(polls, 0.95) < 2 && layouts === 0,
    `${polls.length} polls: draw median ${fmt(median(polls))}, `
    + `p95 ${fmt(pct(polls, 0.95))}, p99 ${fmt(pct(polls, 0.99))}; Layout events ${layouts}; In 1 cover ${lit}`);
}

// Notes when the page calls fetch for set_graph and how many such calls are open at once.
function watchSetGraph() {
  window.__sent = [];
  window.__open = 0;
  window.__mostOpen = 0;
  const fetchBefore = window.fetch;
  window.fetch = (url, init) => {
    if (!String(url).endsWith('/ipc/set_graph')) return fetchBefore(url, init);
    window.__sent.push({ at: performance.now(), body: init.body });
    window.__open += 1;
    window.__mostOpen = Math.max(window.__mostOpen, window.__open);
    return fetchBefore(url, init).finally(() => { window.__open -= 1; });
  };
}

async function faderDrag(browser, host) {
  const session = await openPage(browser, host, { storage: ADVANCED });
  const { page } = session;
  await advanced(page);
  await page.evaluate(watchSetGraph);
  const latencies = await page.evaluate(async () => {
    const fader = document.querySelector('#view-mixer [data-gain="strip-0"]');
    const out = [];
    for (let n = 0; n < 200; n += 1) {
      while (pushInFlight) await new Promise((done) => setTimeout(done, 1));
      const before = window.__sent.length;
      fader.value = String(-5 * (n % 100));
      const t0 = performance.now();
      fader.dispatchEvent(new Event('input', { bubbles: true }));
      if (window.__sent.length === before) throw new Error('no set_graph for an input event');
      out.push(window.__sent[before].at - t0);
    }
    return out;
  });
  const burst = await page.evaluate(async () => {
    window.__mostOpen = 0;
    const fader = document.querySelector('#view-mixer [data-gain="strip-0"]');
    for (let n = 1; n <= 200; n += 1) {
      fader.value = String(-3 * n);
      fader.dispatchEvent(new Event('input', { bubbles: true }));
    }
    while (pushInFlight) await new Promise((done) => setTimeout(done, 1));
    const last = JSON.parse(window.__sent.at(-1).body).graph.strips[0].gain;
    return { mostOpen: window.__mostOpen, lastRight: last === toGain(-600), sent: window.__sent.length };
  });
  await session.context.close();
  report('fader-drag', pct(latencies, 0.95) < 16 && burst.mostOpen === 1 && burst.lastRight,
    `input to set_graph: median ${fmt(median(latencies))}, p95 ${fmt(pct(latencies, 0.95))}, max ${fmt(Math.max(...latencies))}; `
    + `burst of 200: at most ${burst.mostOpen} in flight, last value sent last: ${burst.lastRight}`);
}

async function setLevelCost(browser, host) {
  const session = await openPage(browser, host, { storage: ADVANCED });
  const { page } = session;
  await advanced(page);
  const costs = await taskTimes(browser, page, 1000, (n) => setLevel('strip', n % 8, 10 ** (-(n % 60) / 20)));
  await session.context.close();
  report('set-level', pct(costs, 0.95) < 0.5, `${costs.length} calls (thread time): median ${fmt(median(costs))}, p95 ${fmt(pct(costs, 0.95))}`);
}

async function knobMove(browser, host) {
  const session = await openPage(browser, host, { storage: ADVANCED, viewport: { width: 1180, height: 1400 } });
  const { page } = session;
  await advanced(page);
  const box = await page.locator('#tn-strip-0-bass').boundingBox();
  const x = box.x + box.width / 2;
  const y = box.y + box.height / 2;
  await page.mouse.move(x, y);
  await page.mouse.down();
  const events = await tracing(browser, page, async () => {
    for (let n = 1; n <= 200; n += 1) await page.mouse.move(x, y - (n % 40) * 2);
  });
  await page.mouse.up();
  const turned = await page.evaluate(() => preset.graph.strips[0].tone.bass);
  await session.context.close();
  const moves = events.filter((e) => e.name === 'EventDispatch' && e.args?.data?.type === 'pointermove').map((e) => (e.tdur ?? e.dur) / 1000);
  report('knob-move', pct(moves, 0.95) < 0.5 && turned !== 0,
    `${moves.length} pointer moves to setKnob (thread time): median ${fmt(median(moves))}, p95 ${fmt(pct(moves, 0.95))}`);
}

async function padDrag(browser, host) {
  const session = await openPage(browser, host, { storage: ADVANCED, viewport: { width: 1180, height: 900 } });
  const { page } = session;
  await advanced(page);
  await page.click('#fxb-strip-0');
  await page.waitForSelector('#fx[open]');
  await sleep(500);
  const panel = await page.evaluate(() => {
    const r = document.querySelector('#pad-panel').getBoundingClientRect();
    return { left: r.left, top: r.top, right: r.right, bottom: r.bottom };
  });
  const box = await page.locator('#xy').boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.down();
  const events = await tracing(browser, page, async () => {
    for (let n = 1; n <= 40; n += 1) await page.mouse.move(box.x + (n * box.width) / 40, box.y + box.height - (n * box.height) / 40);
    await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
  });
  await page.mouse.up();
  await session.context.close();
  const layouts = events.filter((e) => e.name === 'Layout');
  // Each layout names its roots with their quads in the frame's coordinates.
  const roots = layouts.flatMap((e) => e.args?.endData?.layoutRoots ?? []);
  const outside = roots.filter(({ quads }) => quads.some((quad) => {
    const xs = [quad[0], quad[2], quad[4], quad[6]];
    const ys = [quad[1], quad[3], quad[5], quad[7]];
    return Math.min(...xs) < panel.left - 1 || Math.max(...xs) > panel.right + 1
      || Math.min(...ys) < panel.top - 1 || Math.max(...ys) > panel.bottom + 1;
  }));
  const names = [...new Set(roots.map((r) => r.nodeName))].join('; ');
  report('pad-drag', layouts.length > 0 && outside.length === 0,
    `40 moves: ${layouts.length} layouts, ${outside.length} of their ${roots.length} roots outside the pad panel (${names})`);
}

async function renderCost(browser, host) {
  const session = await openPage(browser, host, { storage: ADVANCED });
  const { page } = session;
  await advanced(page);
  const costs = await taskTimes(browser, page, 50, () => {
    renderMixer();
    renderMatrix();
  });
  await session.context.close();
  report('render', pct(costs, 0.95) < 10, `${costs.length} renders (thread time): median ${fmt(median(costs))}, p95 ${fmt(pct(costs, 0.95))}`);
}

async function themeSwitch(browser, host) {
  const session = await openPage(browser, host, { viewport: { width: 1180, height: 800 } });
  const { page } = session;
  await advanced(page);
  const costs = [];
  const styles = [];
  const paints = [];
  const restyled = [];
  const endings = [];
  for (let run = 0; run < 10; run += 1) {
    const events = await tracing(browser, page, () => page.evaluate(() => new Promise((done) => {
      toggleTheme();
      requestAnimationFrame(() => requestAnimationFrame(done));
    })));
    // Thread time: what the main thread spent, not the time it waited for a core.
    const ours = pageThread(events);
    const ms = (list, names) => list.filter((e) => names.includes(e.name)).reduce((sum, e) => sum + (e.tdur ?? e.dur ?? 0) / 1000, 0);
    styles.push(ms(ours, ['UpdateLayoutTree', 'RecalculateStyles']));
    paints.push(ms(ours, ['Paint', 'PrePaint']));
    costs.push(styles.at(-1) + paints.at(-1));
    // Where the style time goes: the elements of the largest restyle.
    restyled.push(Math.max(0, ...ours.filter((e) => e.name === 'UpdateLayoutTree').map((e) => e.args?.elementCount ?? 0)));
    // The fade runs to its end before the next switch: a switch in the middle of it would also
    // count the skipped fade's ending, which no single switch costs. Its ending (the elements'
    // own transitions back on) is a frame of its own, measured apart.
    const ending = pageThread(await tracing(browser, page, () => page.evaluate(() => new Promise((done) => {
      const fading = () => document.documentElement.hasAttribute('data-theme-fade');
      const check = () => requestAnimationFrame(fading() ? check : () => requestAnimationFrame(done));
      check();
    }))));
    endings.push(ms(ending, ['UpdateLayoutTree', 'RecalculateStyles', 'Paint', 'PrePaint']));
  }
  await session.context.close();
  report('theme-switch', Math.max(...costs) < 16, `style recalc + paint: median ${fmt(median(costs))}, max ${fmt(Math.max(...costs))} `
    + `(style median ${fmt(median(styles))}, largest restyle ${median(restyled)} elements; paint median ${fmt(median(paints))}); `
    + `the fade's ending: median ${fmt(median(endings))}, max ${fmt(Math.max(...endings))}`);
}

// Main-thread time of the named page function window[name], run runs times as a task of its own
// under a trace: thread time, so a busy machine's waits for a core do not count.
async function functionTimes(browser, page, name, runs) {
  const events = await tracing(browser, page, () => page.evaluate(([fn, n]) => new Promise((done) => {
    let left = n;
    const next = () => {
      if (left-- === 0) return done();
      setTimeout(window[fn], 0);
      setTimeout(next, 30);
    };
    next();
  }), [name, runs]));
  return events.filter((e) => e.name === 'FunctionCall' && e.args?.data?.functionName === name)
    .map((e) => (e.tdur ?? e.dur ?? 0) / 1000);
}

// The network, presets and settings views.
async function streamViews(browser, host) {
  const session = await openPage(browser, host, { viewport: { width: 1180, height: 800 }, storage: { 'vw.view': 'network' } });
  const { page } = session;
  await page.evaluate(() => {
    document.body.dataset.mode = 'advanced';
    for (let i = 0; i < 8; i += 1) {
      preset.vban_in.push({ strip: i, port: 7000 + i, name: `In ${i}`, from: '', jitter_ms: 20, enabled: true });
      preset.vban_out.push({ bus: i, strip: null, to: `127.0.0.1:${7100 + i}`, name: `Out ${i}`, format: 'int16', channels: 2, enabled: true });
    }
    renderAll();
    window.cards = [...document.querySelectorAll('#view-network .stream')];
    // The answers are made beforehand: only the drawing is timed.
    const answers = Array.from({ length: 101 }, (_, n) => ['in', 'out'].flatMap((dir) => Array.from({ length: 8 }, (__, index) => ({
      dir, index, name: '', state: 'live', peer: dir === 'in' ? '10.0.0.2' : '', rate: 48000, channels: 2, format: 'int16',
      packets: n * 94, lost: 0, late: 0, bytes: n * 94 * 1436, jitter_ms: 0.4 + (n % 7) / 10, buffer_ms: 20, peak: (n % 10) / 10, age_ms: 3, error: '',
    }))));
    let n = 0;
    window.benchStatusPoll = function benchStatusPoll() { drawNet(answers[n++]); };
  });
  const polls = await functionTimes(browser, page, 'benchStatusPoll', 100);
  // One more poll under watch: only pills and statistics lines change.
  const kept = await page.evaluate(async () => {
    let rebuilt = 0;
    const watch = new MutationObserver((records) => {
      rebuilt += records.filter((r) => !r.target.closest('.net-stats') && !r.target.closest('.pill')).length;
    });
    watch.observe(document.querySelector('#view-network'), { subtree: true, childList: true, attributes: true });
    window.benchStatusPoll();
    await Promise.resolve();
    watch.disconnect();
    return [rebuilt, window.cards.every((card) => card.isConnected)];
  });
  report('status-poll', pct(polls, 0.95) < 1 && kept[0] === 0 && kept[1],
    `${polls.length} polls of 16 live streams: median ${fmt(median(polls))}, p95 ${fmt(pct(polls, 0.95))}, `
    + `max ${fmt(Math.max(...polls))}; cards rebuilt ${kept[0]}`);

  const edit = await page.evaluate(async () => {
    preset.vban_in.splice(1);
    preset.vban_out.length = 0;
    renderAll();
    await start();
    const marks = {};
    const realFetch = window.fetch;
    window.fetch = (url, init) => {
      if (String(url).endsWith('/ipc/start')) marks.start ??= performance.now();
      return realFetch(url, init);
    };
    const realRender = renderAll;
    renderAll = () => {  // eslint-disable-line no-global-assign
      realRender();
      marks.rendered ??= performance.now();
    };
    const field = document.querySelector('#ni0-port');
    field.value = '7777';
    const changed = performance.now();
    field.dispatchEvent(new Event('change', { bubbles: true }));
    while (!(marks.start && marks.rendered)) await new Promise((done) => setTimeout(done, 5));
    renderAll = realRender;  // eslint-disable-line no-global-assign
    window.fetch = realFetch;
    await new Promise((done) => setTimeout(done, 300));
    await stop();
    return { start: marks.start - changed, rendered: marks.rendered - changed };
  });
  report('stream-edit', edit.start - edit.rendered < 16.7,
    `start sent ${fmt(edit.start)} after the change, the re-render settled ${fmt(edit.rendered)} after it`);

  const size = await page.evaluate(async () => {
    const whole = await invoke('normalize', { preset: {} });
    const saved = {};
    for (let i = 0; i < 200; i += 1) saved[`Preset ${i}`] = { at: Date.now() - i * 60000, preset: whole, source: 'saved' };
    store.set('vw.presets', saved);
    window.benchPresets = function benchPresets() { renderPresets(); };
    return JSON.stringify(saved).length;
  });
  const render = await functionTimes(browser, page, 'benchPresets', 20);
  report('presets', median(render) < 20,
    `renderPresets of 200 (${(size / 1e6).toFixed(1)} MB stored): median ${fmt(median(render))}, max ${fmt(Math.max(...render))}`);

  const rows = await page.evaluate(() => {
    const fifty = Object.fromEntries(Object.entries(JSON.parse(localStorage.getItem('vw.presets'))).slice(0, 50));
    store.set('vw.presets', fifty);
    store.set('vw.active', 'Preset 3');
    store.set('vw.settab', 'configs');
    setTab = 'configs';
    document.querySelector('header [data-open="hotkeys"]').click();
    window.benchSettings = function benchSettings() { renderHotkeys(); };
    return document.querySelectorAll('#hk-body .cfg').length;
  });
  const redraw = await functionTimes(browser, page, 'benchSettings', 20);
  report('settings', median(redraw) < 8 && rows === 50,
    `Configs redraw of ${rows}: median ${fmt(median(redraw))}, max ${fmt(Math.max(...redraw))}`);
  await session.context.close();
}

// The phone remote's snapshot and the control of another PC.
async function remotePublish(browser, host) {
  const session = await openPage(browser, host, { storage: { 'vw.session': fullSession() } });
  const { page } = session;
  const used = await page.evaluate(() => {
    // The test host's bridge is an HTTP request, whose start alone costs Chromium about 2 ms; the
    // window's bridge posts a message. The call is answered at once in the page, so the round is
    // the page's own work: the snapshot and its JSON text.
    const fetchBefore = window.fetch;
    const empty = { ok: true, json: () => Promise.resolve(null) };
    window.fetch = (url, init) => (String(url).endsWith('/ipc/publish_state') ? Promise.resolve(empty) : fetchBefore(url, init));
    window.benchPublish = function benchPublish() { invoke('publish_state', { state: mixerState() }).catch(() => {}); };
    const state = mixerState();
    return state.strips.length + state.buses.length;
  });
  const rounds = await functionTimes(browser, page, 'benchPublish', 100);
  report('remote-publish', pct(rounds, 0.95) < 0.5 && used === 16,
    `${rounds.length} rounds of ${used} channels: median ${fmt(median(rounds))}, p95 ${fmt(pct(rounds, 0.95))}, max ${fmt(Math.max(...rounds))}`);
  await session.context.close();
}

async function pcDrag(browser, host) {
  const url = `http://192.168.1.20:8686/?t=${'ab'.repeat(16)}`;
  const mixer = { running: true, strips: [{ i: 0, label: 'In 1', name: 'Mic', db: -60, mute: false }], buses: [] };
  host.setWorld({ pcs: { [url]: { state: { mixer, media: [], apps: [] } } } });
  const session = await openPage(browser, host, { storage: { 'vw.pcs': [{ name: 'Den', url }], 'vw.settab': 'pcs' } });
  const { page, calls } = session;
  const actions = { inFlight: 0, most: 0 };
  const isAction = (request) => request.url().endsWith('/ipc/pc_call') && request.postDataJSON()?.action;
  page.on('request', (r) => {
    if (!isAction(r)) return;
    actions.inFlight += 1;
    actions.most = Math.max(actions.most, actions.inFlight);
  });
  for (const end of ['requestfinished', 'requestfailed']) page.on(end, (r) => { if (isAction(r)) actions.inFlight -= 1; });
  await page.route('**/ipc/pc_call', (route) => (route.request().postDataJSON()?.action ? sleep(40).then(() => route.continue()) : route.continue()));
  await page.click('header [data-open="hotkeys"]');
  await page.click('[data-pcact="control"][data-k="0"]');
  await page.locator('#pc-strip-0').waitFor();
  const steps = await page.evaluate(async () => {
    const slider = document.querySelector('#pc-strip-0');
    slider.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true }));
    let n = 0;
    for (let db = -59.5; db <= 0; db += 1, n += 1) {
      slider.value = String(db);
      slider.dispatchEvent(new Event('input', { bubbles: true }));
      await new Promise((done) => setTimeout(done, 10));
    }
    document.dispatchEvent(new PointerEvent('pointerup', { bubbles: true }));
    while (pcBusy) await new Promise((done) => setTimeout(done, 10));
    return n;
  });
  const sent = calls('pc_call').filter((c) => c.action);
  const last = sent.at(-1)?.action.db;
  report('pc-drag', actions.most === 1 && sent.length < steps && last === -0.5,
    `${steps} steps: ${sent.length} pc_call actions, at most ${actions.most} in flight, last value ${last} dB`);

  // The window is hidden before the tab shows again: a tick between the two would rightly ask.
  await page.click('[data-settab="general"]');
  await session.answered('pc_call');
  const before = calls('pc_call').length;
  await sleep(3000);
  await session.setHidden(true);
  await page.click('[data-settab="pcs"]');
  await sleep(3000);
  const hidden = calls('pc_call').length - before;
  report('pc-hidden', hidden === 0, `pc_call while the tab or the window is hidden, 6 s: ${hidden}`);
  await session.context.close();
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
  // a redraw in which one card changed (the others are kept). Each series runs once more under a
  // trace, for the main thread's own time per redraw in parsing, style and layout (the trace
  // costs time of its own, so the first run gives the figure).
  const series = (fresh) => page.evaluate((afresh) => {
    const times = [];
    for (let run = 0; run < 40; run += 1) {
      if (afresh) {
        $('#e-ins').replaceChildren();
        $('#e-outs').replaceChildren();
      } else {
        preset.strip_meta[0].name = `Input 1 (${run})`;
      }
      document.body.getBoundingClientRect();
      const t0 = performance.now();
      renderEasy();
      document.body.getBoundingClientRect();
      times.push(performance.now() - t0);
    }
    return times;
  }, fresh);
  const split = async (fresh) => {
    let runs = 0;
    const events = await tracing(browser, page, async () => { runs = (await series(fresh)).length; });
    const ms = (name) => pageThread(events).filter((e) => e.name === name).reduce((sum, e) => sum + (e.tdur ?? e.dur ?? 0) / 1000, 0) / runs;
    return `parse ${fmt(ms('ParseHTML'))}, style ${fmt(ms('UpdateLayoutTree'))}, layout ${fmt(ms('Layout'))}`;
  };
  const fresh = { times: await series(true), split: await split(true) };
  const oneChanged = { times: await series(false), split: await split(false) };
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
  report('easy-render', pct(fresh.times, 0.95) < 8 && Math.max(...tasks) < 50,
    `renderEasy with style and layout, 16 cards built: median ${fmt(median(fresh.times))}, p95 ${fmt(pct(fresh.times, 0.95))} `
    + `(thread time each: ${fresh.split}); one of 16 changed: median ${fmt(median(oneChanged.times))}, `
    + `p95 ${fmt(pct(oneChanged.times, 0.95))} (${oneChanged.split}); `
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

async function keydownCost(browser, host) {
  const session = await openPage(browser, host, { storage: ADVANCED });
  const { page } = session;
  await advanced(page);
  await page.focus('#view-mixer [data-gain="strip-2"]');
  // The first push stays in flight, so the rest only note that a push is wanted: what is timed is
  // the key's own work, not the start of a request (which the test harness also logs).
  await page.route('**/ipc/set_graph', () => {});
  const keys = ['m', 's', 'x', 'Enter'];
  await page.evaluate((list) => { window.__keys = list; }, keys);
  // Each dispatch as the trace times it: every keydown listener on the way, the page's included.
  // The plain timeline: its detailed categories track every style invalidation, at a cost of their own.
  const events = await tracing(browser, page, () => page.evaluate((total) => new Promise((done) => {
    let n = 0;
    const next = () => {
      if (n === total) return done();
      document.activeElement.dispatchEvent(new KeyboardEvent('keydown', { key: window.__keys[n % 4], bubbles: true, cancelable: true }));
      n += 1;
      setTimeout(next, 5);
    };
    next();
  }), 800), ['devtools.timeline']);
  const costs = events.filter((e) => e.name === 'EventDispatch' && e.args?.data?.type === 'keydown')
    .map((e) => (e.tdur ?? e.dur ?? 0) / 1000);
  await session.context.close();
  const byKey = keys.map((key, k) => `${key} ${fmt(pct(costs.filter((_, n) => n % 4 === k), 0.95))}`).join(', ');
  report('keydown', pct(costs, 0.95) < 0.5,
    `${costs.length} key events (thread time): median ${fmt(median(costs))}, p95 ${fmt(pct(costs, 0.95))} (p95 by key: ${byKey})`);
}

// Calls of one command the page makes in a stretch of real time.
async function callsDuring(calls, name, ms) {
  const from = calls(name).length;
  await sleep(ms);
  return calls(name).length - from;
}

async function mediaPoll(browser, host) {
  host.setWorld({ media: [{ id: 'spotify', title: 'Song', artist: 'Band', playing: true }] });
  const session = await openPage(browser, host, {});
  await sleep(500);
  const shown = await callsDuring(session.calls, 'media', 10_000);
  await session.setHidden(true);
  await sleep(1100);
  const hidden = await callsDuring(session.calls, 'media', 5_000);
  await session.context.close();
  host.setWorld({ media: [] });
  report('media-poll', shown >= 9 && shown <= 11 && hidden === 0, `10 s visible: ${shown} media calls; 5 s hidden: ${hidden}`);
}

async function updateProgress(browser, host) {
  host.setWorld({ update: { version: '0.2.0' } });
  const session = await openPage(browser, host, {
    beforeLoad: (page) => page.route('**/ipc/install_update', async (route) => {
      await sleep(3_000);
      await route.continue();
    }),
  });
  const { page, calls } = session;
  await page.getByRole('button', { name: 'Update now' }).waitFor({ timeout: 20_000 });
  const idle = await callsDuring(calls, 'update_progress', 5_000);
  const before = calls('update_progress').length;
  await page.getByRole('button', { name: 'Update now' }).click();
  await page.waitForFunction(() => !upd.installing && upd.banner, null, { timeout: 20_000 });
  const during = calls('update_progress').length - before;
  const after = await callsDuring(calls, 'update_progress', 2_000);
  await session.context.close();
  host.setWorld({ update: null, installed_update: null });
  report('update-progress', idle === 0 && during >= 10 && during <= 13 && after === 0,
    `5 s idle: ${idle} calls; a 3 s install: ${during} calls (${(during / 3).toFixed(1)} per second); 2 s after: ${after}`);
}

// One cold start of a program build in this desktop session: its first contentful paint.
async function setupMeter(browser, host) {
  const session = await openPage(browser, host, { viewport: { width: 1180, height: 800 } });
  const { page } = session;
  await page.evaluate(async () => {
    await openSetup();
    goStep(1);
    // The level changes every frame; each frame's request id is kept to find its task in the trace.
    window.__frames = [];
    const draw = suMeter;
    window.suMeter = () => {
      window.__frames.push(suFrame);
      shown[0] = Math.random();
      draw();
    };
  });
  const events = await tracing(browser, page, () => page.waitForFunction(() => window.__frames.length >= 300, null, { polling: 100 }));
  const ids = new Set(await page.evaluate(() => window.__frames));
  // Thread time of each frame's callback: what the main thread spent, not time it waited for a core.
  const times = events.filter((e) => e.name === 'FireAnimationFrame' && ids.has(e.args?.data?.id)).map((e) => (e.tdur ?? e.dur) / 1000);
  const after = await page.evaluate(async () => {
    $('#setup').close();
    const drawn = window.__frames.length;
    for (let k = 0; k < 10; k += 1) await new Promise((done) => requestAnimationFrame(done));
    return window.__frames.length - drawn;
  });
  await session.context.close();
  const layouts = events.filter((e) => e.name === 'Layout').length;
  report('setup-meter', times.length > 0 && pct(times, 0.95) < 0.3 && layouts === 0 && after === 0,
    `${times.length} frames: median ${fmt(median(times))}, p95 ${fmt(pct(times, 0.95))}; Layout events ${layouts}; frames after close ${after}`);
}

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
  const program = process.env.VINDLE_AURAVINDLE ?? join(ROOT, 'build-test/vindle-desktop/auravindle');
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

// The event loop: the cost of an empty round, and a queued phone action's way to the mix.
async function eventsBench(browser, host) {
  const session = await openPage(browser, host);
  const { page } = session;
  const rounds = await page.evaluate(async (runs) => {
    // The page's own chain stops at its next turn; this bench runs the loop's body itself.
    const loop = eventLoop;
    const mark = () => {};
    window.eventLoop = mark;
    await new Promise((done) => setTimeout(done, 300));
    // An empty answer at once, without a body to read: the round is then one run of the page's
    // own script, with no other task between its steps.
    const fetchBefore = window.fetch;
    const empty = { ok: true, json: () => Promise.resolve([]) };
    window.fetch = (url, init) => (String(url).endsWith('/ipc/poll_events') ? Promise.resolve(empty) : fetchBefore(url, init));
    const timerBefore = window.setTimeout;
    const out = [];
    for (let n = 0; n < runs; n += 1) {
      let t0 = 0;
      const t1 = await new Promise((done) => {
        window.setTimeout = (fn, ms, ...rest) => {
          if (fn !== mark) return timerBefore(fn, ms, ...rest);
          window.setTimeout = timerBefore;
          done(performance.now());
          return 0;
        };
        t0 = performance.now();
        loop();
      });
      out.push(t1 - t0);
      await new Promise((done) => timerBefore(done, 2));
    }
    window.fetch = fetchBefore;
    window.eventLoop = loop;
    loop();
    return out;
  }, 500);
  report('events-empty', pct(rounds, 0.95) < 0.3,
    `${rounds.length} empty rounds: median ${fmt(median(rounds))}, p95 ${fmt(pct(rounds, 0.95))}, p99 ${fmt(pct(rounds, 0.99))}`);

  await page.evaluate(watchSetGraph);
  const now = () => performance.timeOrigin + performance.now();
  const delays = [];
  for (let n = 0; n < 100; n += 1) {
    await page.waitForFunction(() => !pushInFlight);
    const before = await page.evaluate(() => window.__sent.length);
    // A random moment of the poll's 100 ms cycle.
    await sleep(Math.random() * 100);
    const t0 = now();
    const response = await fetch(`${host.url}/test/event`, {
      method: 'POST',
      headers: { 'X-Token': host.token },
      body: JSON.stringify({ kind: 'remote', action: { type: 'strip_gain', i: 2, db: -1 - (n % 40) } }),
    });
    if (response.status !== 204) throw new Error(`/test/event answered ${response.status}`);
    const sentAt = await page.evaluate(async (count) => {
      while (window.__sent.length <= count) await new Promise((done) => setTimeout(done, 1));
      return performance.timeOrigin + window.__sent[count].at;
    }, before);
    delays.push(sentAt - t0);
  }
  await session.context.close();
  report('events-push', pct(delays, 0.95) < 150,
    `${delays.length} strip_gain events to set_graph: median ${fmt(median(delays))}, p95 ${fmt(pct(delays, 0.95))}, max ${fmt(Math.max(...delays))}`);
}

if (args.includes('--in-session')) {
  await firstPaints();
} else {
  const host = await Host.start({ world: { recording_devices: ['Mic (USB)'], playback_devices: ['Speakers'], tones: { 'Mic (USB)': 0.5 } } });
  const browser = await launchBrowser();
  // --only name,name runs those cases alone (first-paint included only when named).
  const only = option('--only', '').split(',').filter(Boolean);
  const cases = {
    'meter-poll': meterPoll, 'fader-drag': faderDrag, 'set-level': setLevelCost, 'knob-move': knobMove, 'pad-drag': padDrag,
    render: renderCost, 'theme-switch': themeSwitch, 'stream-views': streamViews, 'easy-meters': easyMeters,
    'easy-render': easyRender, 'easy-poll': easyPoll, 'easy-drag': easyDrag, events: eventsBench, 'remote-publish': remotePublish,
    'pc-drag': pcDrag, 'setup-meter': setupMeter, keydown: keydownCost, 'media-poll': mediaPoll, 'update-progress': updateProgress,
  };
  try {
    for (const [name, run] of Object.entries(cases)) if (!only.length || only.includes(name)) await run(browser, host);
  } finally {
    await browser.close();
    await host.stop();
  }
  // The window needs a display and a session bus of its own.
  const skipPaint = only.length > 0 && !only.includes('first-paint');
  if (!skipPaint) {
    const inner = spawnSync(join(ROOT, 'scripts/desktop-session.sh'),
      [process.execPath, fileURLToPath(import.meta.url), '--in-session', ...args], { stdio: 'inherit', env: process.env });
    if (inner.status !== 0) failed = true;
  }
}
process.exitCode = failed ? 1 : 0;
