// The embedded front end in Chromium: the test bridge serves the same bytes under the same
// policy as the window, over the simulated system; this test puts in the window.__VINDLE__
// interface (an init script, which the policy does not govern), whose invoke() posts to the
// bridge's /ipc/ with its token. Any script error or policy violation fails the test.

import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';

import { chromium } from 'playwright-core';

const TESTHOST = process.env.VINDLE_TESTHOST;
const CHROMIUM = process.env.VINDLE_CHROMIUM ?? '/usr/bin/chromium';
const CHROMIUM_FLAGS = [
  '--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
  '--disable-component-update', '--disable-sync', '--no-first-run',
];

let host;
let simFolder;
let base;
let token;
let browser;

// Starts vindle-testhost over a simulated system of its own; resolves with its first line.
function startHost() {
  assert.ok(TESTHOST, 'VINDLE_TESTHOST names the vindle-testhost executable');
  simFolder = mkdtempSync(join(tmpdir(), 'vindle-page-'));
  host = spawn(TESTHOST, [], {
    env: { ...process.env, AURAVINDLE_PLATFORM: 'sim', AURAVINDLE_SIM_DIR: simFolder },
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  return new Promise((resolve, reject) => {
    host.once('exit', (code) => reject(new Error(`vindle-testhost ended early with ${code}`)));
    createInterface({ input: host.stdout }).once('line', resolve);
  });
}

// The page's command bridge as the window provides it, over HTTP; also records policy
// violations and errors from the page's first moment.
function pageInterface({ token }) {
  const invoke = async (name, args) => {
    const response = await fetch(`/ipc/${encodeURIComponent(String(name))}`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'X-Token': token },
      body: JSON.stringify(args === undefined ? {} : args),
    });
    const value = await response.json();
    if (response.ok) return value;
    throw value;
  };
  Object.defineProperty(window, '__VINDLE__', {
    value: Object.freeze({ core: Object.freeze({ invoke }) }),
    enumerable: false, configurable: false, writable: false,
  });
  window.__problems = [];
  document.addEventListener('securitypolicyviolation',
    (e) => window.__problems.push(`${e.violatedDirective} ${e.blockedURI}`));
}

// A fresh page on the bridge with everything that went wrong in it collected.
async function openPage() {
  const context = await browser.newContext();
  const page = await context.newPage();
  const problems = [];
  const commands = [];
  page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
  page.on('console', (message) => {
    // A rejected command is an HTTP error status on /ipc/, which Chromium also logs; and
    // Chromium asks for /favicon.ico by itself, though the pages name no icon.
    const where = message.location().url ?? '';
    const path = new URL(where, base).pathname;
    if (message.text().startsWith('Failed to load resource') && (path.startsWith('/ipc/') || path === '/favicon.ico')) {
      return;
    }
    if (message.type() === 'error' || /Content Security Policy/i.test(message.text())) {
      problems.push(`console ${message.type()}: ${message.text()} (${where})`);
    }
  });
  page.on('request', (request) => {
    const url = new URL(request.url());
    if (url.pathname.startsWith('/ipc/')) commands.push(url.pathname.slice(5));
  });
  await page.addInitScript(pageInterface, { token });
  // The start-up sequence has run once it sends the mix to the engine (the status display reads
  // "Stopped" from the first paint, so it cannot tell).
  const startedUp = page.waitForResponse((r) => new URL(r.url()).pathname === '/ipc/set_graph');
  const response = await page.goto(`${base}/index.html`);
  await startedUp;
  return { context, page, problems, commands, response };
}

before(async () => {
  const line = await startHost();
  const [word, url, hostToken] = line.split(' ');
  assert.equal(word, 'listening', line);
  base = url;
  token = hostToken;
  browser = await chromium.launch({ executablePath: CHROMIUM, headless: true, args: CHROMIUM_FLAGS });
});

after(async () => {
  await browser?.close();
  if (host && host.exitCode === null) {
    const ended = new Promise((resolve) => host.once('exit', resolve));
    host.kill('SIGTERM');
    await ended;
  }
  if (simFolder) rmSync(simFolder, { recursive: true, force: true });
});

test('the page starts up under its policy and reaches the commands', async () => {
  const { context, page, problems, commands, response } = await openPage();

  const policy = response.headers()['content-security-policy'];
  assert.match(policy, /^default-src 'self'; style-src 'self' 'unsafe-inline'; script-src 'self'( 'sha256-[A-Za-z0-9+/]{43}=')+$/);
  assert.equal(policy.match(/'sha256-/g).length, 10);

  assert.equal(await page.evaluate(() => window.__VINDLE__.core.invoke('app_version')), '0.1.1');
  assert.ok(commands.includes('normalize'), `start-up called ${commands.join(', ')}`);
  assert.ok(commands.includes('devices'), `start-up called ${commands.join(', ')}`);
  assert.equal(await page.textContent('#state-text'), 'Stopped');
  // The theme button's icon is drawn as an outline.
  assert.deepEqual(
    await page.evaluate(() => {
      const style = getComputedStyle(document.querySelector('#theme svg'));
      return [style.fill, style.strokeWidth, style.width];
    }),
    ['none', '1.8px', '18px'],
  );

  assert.deepEqual(await page.evaluate(() => window.__problems), []);
  assert.deepEqual(problems, []);
  await context.close();
});

test('a rejected command rejects with its sentence', async () => {
  const { context, page, problems } = await openPage();
  const rejection = (name, args) => page.evaluate(
    async ([n, a]) => {
      try {
        return ['resolved', await window.__VINDLE__.core.invoke(n, a)];
      } catch (error) {
        return [typeof error, error];
      }
    },
    [name, args],
  );
  assert.deepEqual(await rejection('set_graph', {}),
    ['string', 'invalid args `graph` for command `set_graph`: command set_graph missing required key graph']);
  assert.deepEqual(await rejection('set_graph', { graph: { strips: [{}] } }),
    ['string', 'invalid args `graph` for command `set_graph`: invalid length 1, expected an array of length 8']);
  assert.deepEqual(await rejection('App_version', {}), ['string', 'Command App_version not found']);
  assert.deepEqual(problems, []);
  await context.close();
});

test('the policy refuses inline script, and the refusal is noticed', async () => {
  const { context, page, problems } = await openPage();
  const ran = await page.evaluate(async () => {
    const script = document.createElement('script');
    script.textContent = 'window.__inline = 1';
    document.body.append(script);
    await new Promise((resolve) => setTimeout(resolve, 100));
    return window.__inline !== undefined;
  });
  assert.equal(ran, false);
  const violations = await page.evaluate(() => window.__problems);
  assert.equal(violations.length, 1);
  assert.match(violations[0], /^script-src/);
  assert.ok(problems.some((p) => /Content Security Policy/.test(p)), problems.join('\n'));
  await context.close();
});
