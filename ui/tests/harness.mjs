// Page test harness: the embedded pages in Chromium, served by vindle-testhost with the same bytes
// and policy as the window, their commands answered by the real dispatcher.
//
//   import { pageSuite } from './harness.mjs';
//   const suite = pageSuite({ world: { recording_devices: ['Mic (USB)'] } });
//   suite.test('name', { storage: { 'vw.view': 'routing' } }, async ({ page, commands }) => { ... });
//
// pageSuite (one per test file) starts one browser and one host for the file's tests:
//   platform 'sim' (default): the simulated machine in a folder of its own; `world` is written to
//     its world.json before the host starts, and host.world() / host.setWorld(patch) read and
//     change it while tests run (the host reads it live: device lists, tones, injected failures);
//     its `system` ("linux" unless given) is read once when the host starts and the page is told it;
//   platform 'pulse': the real platform against scripts/pulse-test-server.sh; every test of the
//     suite is skipped when PULSE_SERVER is not set.
// suite.test(name, options, body) opens a fresh browser context and page for the test (blank, while
// the test before it runs). Options:
//   storage      {key: value} seeded into local storage (JSON-encoded) by an init script, once per
//                page life (a reload keeps what the page wrote). "vw.welcomed" is true unless given.
//   rawStorage   {key: text} seeded as it stands (damaged values).
//   clock        install Playwright's fake clock before the page loads ({ time } optional), paused:
//                page timers fire only as the test runs it (page.clock.runFor / fastForward).
//   hidden       start with the page hidden (the visibility shim; setHidden flips it later).
//   ownHost      a host of its own for this test (with `world`, a machine of its own).
//   world        only with ownHost: that host's world.json.
//   beforeLoad   async (page) => {}: routes and the like, set before the page loads.
//   waitForStartUp (default true): resolve once start-up has sent the mix (set_graph).
//   colorScheme, reducedMotion, viewport: passed to the browser context.
// The body gets { page, context, host, commands, calls(name), answered(name), answeredOnce(name),
// setHidden(bool), problems }.
// commands is the log of every /ipc/ call, { name, args }, in order; calls(name) gives the args
// of one command's calls. Any page error, console error, unhandled rejection or content policy
// violation fails the test after its body, unless the body took it with problems.take(pattern).

import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';

import { chromium } from 'playwright-core';

// How long a wait for a page state may take: ample for a machine busy with other tests, short of
// the file's own time limit.
const WAIT_MS = 30_000;
const TESTHOST = process.env.VINDLE_TESTHOST;
// Debian's headless shell: the same engine without the desktop browser around it, which halves
// what a context and its page cost, and every test opens one.
const CHROMIUM = process.env.VINDLE_CHROMIUM ?? '/usr/bin/chromium-headless-shell';
export const CHROMIUM_FLAGS = [
  '--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
  '--disable-component-update', '--disable-sync', '--no-first-run',
];

export function launchBrowser() {
  return chromium.launch({ executablePath: CHROMIUM, headless: true, args: CHROMIUM_FLAGS });
}

// One vindle-testhost process; on the simulation its machine lives in a folder of its own.
export class Host {
  static async start({ platform = 'sim', world = {} } = {}) {
    assert.ok(TESTHOST, 'VINDLE_TESTHOST names the vindle-testhost executable');
    const host = new Host();
    const env = { ...process.env };
    if (platform === 'sim') {
      host.folder = mkdtempSync(join(tmpdir(), 'vindle-page-'));
      host.setWorld(world);
      Object.assign(env, { AURAVINDLE_PLATFORM: 'sim', AURAVINDLE_SIM_DIR: host.folder });
    } else {
      delete env.AURAVINDLE_PLATFORM;
    }
    host.process = spawn(TESTHOST, [], { env, stdio: ['ignore', 'pipe', 'inherit'] });
    const line = await new Promise((resolve, reject) => {
      host.process.once('exit', (code) => reject(new Error(`vindle-testhost ended early with ${code}`)));
      createInterface({ input: host.process.stdout }).once('line', resolve);
    });
    const [word, url, token, system] = line.split(' ');
    assert.equal(word, 'listening', line);
    assert.match(system ?? '', /^(linux|windows)$/, line);
    Object.assign(host, { url, token, system });
    return host;
  }

  // The simulated machine as it stands.
  world() {
    try {
      return JSON.parse(readFileSync(join(this.folder, 'world.json'), 'utf8'));
    } catch {
      return {};
    }
  }

  // Merges these members into the machine, written whole and renamed into place, as the host
  // writes it, so that the host never reads half a file.
  setWorld(patch) {
    const next = { ...this.world(), ...patch };
    const temporary = join(this.folder, 'world.json.test-tmp');
    writeFileSync(temporary, JSON.stringify(next));
    renameSync(temporary, join(this.folder, 'world.json'));
  }

  // Calls a command directly, outside any page: resolves with its answer, rejects with its text.
  async invoke(name, args = {}) {
    const response = await fetch(`${this.url}/ipc/${name}`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'X-Token': this.token },
      body: JSON.stringify(args),
    });
    const value = await response.json();
    if (!response.ok) throw new Error(value);
    return value;
  }

  async stop() {
    if (this.process && this.process.exitCode === null) {
      const ended = new Promise((resolve) => this.process.once('exit', resolve));
      this.process.kill('SIGTERM');
      await ended;
    }
    if (this.folder) rmSync(this.folder, { recursive: true, force: true });
  }
}

// Runs in the page before its own scripts: the window's command bridge over HTTP with the system
// the host reports, the storage seed, the visibility shim and the collection of what went wrong.
function pageInit({ token, system, storage, hidden: startHidden }) {
  // Calls on their way, by command, counted in the page itself: the browser's request events
  // reach the test later than the page sends them.
  const unanswered = {};
  const sent = {};
  window.__unanswered = unanswered;
  window.__sent = sent;
  const invoke = async (name, args) => {
    const command = String(name);
    unanswered[command] = (unanswered[command] ?? 0) + 1;
    sent[command] = (sent[command] ?? 0) + 1;
    try {
      const response = await fetch(`/ipc/${encodeURIComponent(command)}`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', 'X-Token': token },
        body: JSON.stringify(args === undefined ? {} : args),
      });
      const value = await response.json();
      if (response.ok) return value;
      throw value;
    } finally {
      unanswered[command] -= 1;
    }
  };
  Object.defineProperty(window, '__VINDLE__', {
    value: Object.freeze({ core: Object.freeze({ invoke }), system }),
    enumerable: false, configurable: false, writable: false,
  });

  if (!sessionStorage.getItem('__seeded')) {
    for (const [key, value] of Object.entries(storage)) localStorage.setItem(key, value);
    sessionStorage.setItem('__seeded', '1');
  }

  let hidden = startHidden;
  Object.defineProperty(document, 'hidden', { get: () => hidden, configurable: true });
  Object.defineProperty(document, 'visibilityState', { get: () => (hidden ? 'hidden' : 'visible'), configurable: true });
  window.__setHidden = (value) => {
    hidden = value;
    document.dispatchEvent(new Event('visibilitychange'));
  };

  window.__problems = [];
  document.addEventListener('securitypolicyviolation',
    (e) => window.__problems.push(`policy violation: ${e.violatedDirective} ${e.blockedURI}`));
  window.addEventListener('unhandledrejection', (e) => window.__problems.push(`unhandled rejection: ${e.reason}`));
}

// What went wrong in one page, from the browser's side and the page's own.
export class Problems {
  constructor(page, base) {
    this.page = page;
    this.list = [];
    page.on('pageerror', (error) => this.list.push(`page error: ${error.message}`));
    page.on('console', (message) => {
      // A rejected command is an HTTP error status on /ipc/, which Chromium also logs; and
      // Chromium asks for /favicon.ico by itself, though the pages name no icon.
      const where = message.location().url ?? '';
      const path = new URL(where || '/', base).pathname;
      if (message.text().startsWith('Failed to load resource') && (path.startsWith('/ipc/') || path === '/favicon.ico')) {
        return;
      }
      if (message.type() === 'error' || /Content Security Policy/i.test(message.text())) {
        this.list.push(`console ${message.type()}: ${message.text()} (${where})`);
      }
    });
  }

  async all() {
    const inPage = await this.page.evaluate(() => window.__problems ?? []).catch(() => []);
    return [...this.list, ...inPage];
  }

  // Takes the problems a test expects (matching pattern) out of the list and returns them.
  async take(pattern) {
    const inPage = await this.page.evaluate(
      ([source, flags]) => {
        const re = new RegExp(source, flags);
        const taken = window.__problems.filter((p) => re.test(p));
        window.__problems = window.__problems.filter((p) => !re.test(p));
        return taken;
      },
      [pattern.source, pattern.flags],
    );
    const taken = this.list.filter((p) => pattern.test(p));
    this.list = this.list.filter((p) => !pattern.test(p));
    return [...taken, ...inPage];
  }
}

// A fresh browser context with the test's context options and its one blank page.
export async function openTab(browser, { colorScheme, reducedMotion, viewport } = {}) {
  const context = await browser.newContext({
    ...(colorScheme && { colorScheme }),
    ...(reducedMotion && { reducedMotion }),
    ...(viewport && { viewport }),
  });
  return { context, page: await context.newPage() };
}

// Loads the page for a test; `tab` is a blank one opened beforehand by openTab with the same options.
export async function openPage(browser, host, options = {}, tab = openTab(browser, options)) {
  const { storage = {}, rawStorage = {}, clock, hidden = false, beforeLoad, waitForStartUp = true } = options;
  const { context, page } = await tab;
  const problems = new Problems(page, host.url);
  const commands = [];
  page.on('request', (request) => {
    const url = new URL(request.url());
    if (!url.pathname.startsWith('/ipc/')) return;
    let args;
    try {
      args = request.postDataJSON();
    } catch {
      args = request.postData();
    }
    const name = decodeURIComponent(url.pathname.slice(5));
    commands.push({ name, args });
  });
  const seed = {
    ...Object.fromEntries(Object.entries({ 'vw.welcomed': true, ...storage }).map(([k, v]) => [k, JSON.stringify(v)])),
    ...rawStorage,
  };
  await page.addInitScript(pageInit, { token: host.token, system: host.system, storage: seed, hidden });
  if (clock) {
    // Installed and paused: the page's timers fire only when the test runs the clock.
    const time = clock.time ?? Date.now();
    await page.clock.install({ time });
    // Far enough ahead that a slow machine has not passed it yet; no page timer exists before load.
    await page.clock.pauseAt(time + 3_600_000);
  }
  if (beforeLoad) await beforeLoad(page);
  const startedUp = waitForStartUp && page.waitForResponse((r) => new URL(r.url()).pathname === '/ipc/set_graph');
  const response = await page.goto(`${host.url}/index.html`);
  if (startedUp) await startedUp;
  return {
    page, context, host, commands, problems, response,
    calls: (name) => commands.filter((c) => c.name === name).map((c) => c.args),
    setHidden: (value) => page.evaluate((v) => window.__setHidden(v), value),
    // Resolves once every call of the command the page has sent is answered and the page has run
    // what follows the answer up to its next wait (the check runs as a task of its own).
    async answered(name) {
      await page.waitForFunction((n) => !(window.__unanswered[n] > 0), name, { polling: 20, timeout: WAIT_MS });
    },
    // Resolves once no command of the page is out: each has been answered and the page has run
    // what follows its answer, so a flow that ended sends and changes nothing more.
    async idle() {
      await page.waitForFunction(() => Object.values(window.__unanswered).every((n) => n === 0), null,
        { polling: 20, timeout: WAIT_MS });
    },
    // The same, once the page has sent the command at least once: a call start-up makes later
    // than the test's first look is not taken for one already answered.
    async answeredOnce(name) {
      await page.waitForFunction((n) => window.__sent[n] > 0 && !(window.__unanswered[n] > 0), name,
        { polling: 20, timeout: WAIT_MS });
    },
  };
}

// From the page's load on, keeps every toast it shows in window.__toastLog ({ message, kind }),
// also after the toast has gone: on a busy machine one can time out before the test looks.
// Called before the page loads (beforeLoad); the page's own start-up toasts are kept too.
export function logToasts(page) {
  return page.addInitScript(() => {
    window.__toastLog = [];
    // The first listener: the page's scripts have all run, its start-up has not.
    document.addEventListener('DOMContentLoaded', () => {
      const show = window.toast;
      window.toast = (message, options) => {
        window.__toastLog.push({ message, kind: options?.kind ?? '' });
        return show(message, options);
      };
    });
  });
}

// Holds every call of one command the page sends from now on, in the order they reach the test,
// until the test answers it: `next()` resolves with the next held call ({ args, answer(value),
// fail(text), pass() } : answered by the test, failed with a text, or passed on to the host).
// Each held call waits for its own answer, so two calls in flight are never one variable.
export async function holdCalls(page, name) {
  const held = [];
  const waiting = [];
  await page.route(`**/ipc/${name}`, (route) => {
    const call = {
      args: route.request().postDataJSON(),
      answer: (value) => route.fulfill({ contentType: 'application/json', body: JSON.stringify(value) }),
      fail: (text) => route.fulfill({ status: 400, contentType: 'application/json', body: JSON.stringify(text) }),
      pass: () => route.continue(),
    };
    if (waiting.length) waiting.shift()(call);
    else held.push(call);
  });
  return {
    async next() {
      if (held.length) return held.shift();
      let timer;
      let deliver;
      const arrived = new Promise((resolve) => waiting.push(deliver = resolve));
      const late = new Promise((_, reject) => {
        timer = setTimeout(() => {
          // A call that comes after the test gave up is held for the next one that asks.
          waiting.splice(waiting.indexOf(deliver), 1);
          reject(new Error(`no ${name} call came within ${WAIT_MS} ms`));
        }, WAIT_MS);
      });
      try {
        return await Promise.race([arrived, late]);
      } finally {
        clearTimeout(timer);
      }
    },
    // Calls from now on reach the host; those held still wait for the test.
    release: () => page.unroute(`**/ipc/${name}`),
  };
}

// Waits in real time, looking every 20 ms for at most 30 s, until check() (which may be async)
// holds; fails naming what it waited for.
export async function waitFor(check, what = String(check)) {
  for (const end = Date.now() + WAIT_MS; !(await check());) {
    assert.ok(Date.now() < end, `timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

// One browser and one host for a test file; see the top of this file.
export function pageSuite({ platform = 'sim', world = {} } = {}) {
  const skip = platform === 'pulse' && !process.env.PULSE_SERVER ? 'no test sound server (PULSE_SERVER unset)' : false;
  let browser;
  let host;
  const ownHosts = [];
  // The tests' options in the order node runs them, and a blank tab opened for each test while the
  // one before it runs: a context and its page take a renderer process to start, which the test
  // before mostly spends waiting on its page. Nothing of the test is set before it starts, so it
  // still gets fresh storage and a page that has run nothing.
  const planned = [];
  const tabs = new Map();
  const prepare = (index) => {
    const next = planned[index];
    if (!browser || !next || next.skip || tabs.has(index)) return;
    const tab = openTab(browser, next);
    tab.catch(() => {});  // a tab its test never takes closes with the browser
    tabs.set(index, tab);
  };
  if (!skip) {
    before(async () => {
      // Both are kept even when the other failed to start, so that after() ends them: a browser
      // left open keeps node (and the whole file) running until its time limit.
      const [launched, started] = await Promise.allSettled([launchBrowser(), Host.start({ platform, world })]);
      browser = launched.value;
      host = started.value;
      for (const result of [launched, started]) if (result.status === 'rejected') throw result.reason;
      prepare(0);
    });
    after(async () => {
      await browser?.close();
      await Promise.all([host, ...ownHosts].map((h) => h?.stop()));
    });
  }
  return {
    get browser() { return browser; },
    get host() { return host; },
    test(name, options, body) {
      if (typeof options === 'function') [options, body] = [{}, options];
      const index = planned.push({ ...options, skip: skip || options.skip }) - 1;
      test(name, { skip: skip || options.skip }, async () => {
        let testHost = host;
        if (options.ownHost) {
          testHost = await Host.start({ platform, world: options.world ?? {} });
          ownHosts.push(testHost);
        }
        // An engine a test before started runs on in the shared host; a page meets the host as at
        // a launch, with no audio running (a page loaded while audio runs shows it running).
        if (!options.ownHost) await testHost.invoke('stop');
        const tab = tabs.get(index);
        tabs.delete(index);
        const session = await openPage(browser, testHost, options, tab);
        prepare(index + 1);
        try {
          await body(session);
          assert.deepEqual(await session.problems.all(), [], 'the page reported problems');
        } finally {
          await session.context.close();
        }
      });
    },
  };
}
