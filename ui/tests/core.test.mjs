// Page core: storage, the session's save and live push, engine start warnings and errors, toasts,
// and the keyed redraw of the advanced views' lists.

import assert from 'node:assert/strict';

import { holdCalls, pageSuite, waitFor } from './harness.mjs';

const suite = pageSuite({ world: { recording_devices: ['Mic (USB)'], playback_devices: ['Speakers'] } });

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const toastTexts = (page) => page.$$eval('.toast:not([data-leaving]) > span', (spans) => spans.map((s) => s.textContent));
// Records every toast shown from now on, in order: a slow machine may see a short one go first.
const recordToasts = (page) => page.evaluate(() => {
  window.__toasts = [];
  new MutationObserver((changes) => {
    for (const change of changes) {
      for (const node of change.addedNodes) {
        if (node.classList?.contains('toast')) window.__toasts.push(node.querySelector('span').textContent);
      }
    }
  }).observe(document.body, { childList: true, subtree: true });
});
const recordedToasts = (page) => page.evaluate(() => window.__toasts);

suite.test('a stored value that is missing, null or unreadable reads as its fallback', {
  rawStorage: { 'k.null': 'null', 'k.text': 'not json {', 'k.false': 'false', 'k.zero': '0', 'k.list': '[1]' },
}, async ({ page }) => {
  const read = await page.evaluate(() => ['k.missing', 'k.null', 'k.text', 'k.false', 'k.zero', 'k.list']
    .map((key) => store.get(key, 'fallback')));
  assert.deepEqual(read, ['fallback', 'fallback', 'fallback', false, 0, [1]]);
});

// A session that does not read (text that is not JSON, a preset normalize refuses) is kept aside
// under a key of its own, the page starts afresh and says so, and the fresh session is stored
// 300 ms later.
const beyondFloat = '{"graph":{"strips":[{"gain":1e39},{},{},{},{},{},{},{}]}}';
for (const [what, damaged, normalizeCalls, why] of [
  ['not JSON', '{"graph": ', 1, 'it is not JSON'],
  ['refused by normalize', '{"inputs": [null, null, null, null, null, null, null]}', 2,
    'invalid args `preset` for command `normalize`: invalid length 7, expected an array of length 8'],
  ['a gain beyond the float range', beyondFloat, 2,
    'invalid args `preset` for command `normalize`: invalid value: floating point '
    + '`1000000000000000000000000000000000000000.0`, expected f32 for `graph.strips.0.gain`'],
]) {
  suite.test(`a damaged session (${what}) is kept aside, and the page starts fresh saying so`, {
    rawStorage: { 'vw.session': damaged }, clock: true,
  }, async ({ page, calls }) => {
    assert.equal(calls('normalize').length, normalizeCalls);
    assert.deepEqual(calls('normalize').at(-1), { preset: {} });
    assert.deepEqual(await toastTexts(page), [`Your last session could not be read (${why}), so a fresh one has `
      + 'started. The old one was kept aside.']);
    assert.equal(await page.evaluate(() => localStorage.getItem('vw.session.unread')), damaged);
    assert.equal(await page.evaluate(() => localStorage.getItem('vw.session')), damaged);
    await page.clock.runFor(299);
    assert.equal(await page.evaluate(() => localStorage.getItem('vw.session')), damaged);
    await page.clock.runFor(1);
    const saved = JSON.parse(await page.evaluate(() => localStorage.getItem('vw.session')));
    assert.equal(saved.inputs.length, 8);
    assert.equal(saved.strip_meta.length, 8);
    assert.equal(await page.evaluate(() => localStorage.getItem('vw.session.unread')), damaged);
  });
}

suite.test('a session kept aside before stays: the next one goes under a key of its own', {
  rawStorage: { 'vw.session': beyondFloat, 'vw.session.unread': '{"graph": ' },
}, async ({ page }) => {
  assert.deepEqual(await page.evaluate(() => ['vw.session.unread', 'vw.session.unread.2']
    .map((key) => localStorage.getItem(key))), ['{"graph": ', beyondFloat]);
});

// The program quits, an update restarts it, the page is loaded again: a change whose save still
// waits is stored on the way out.
suite.test('a change whose save still waits is stored when the page goes', { clock: true },
  async ({ page, calls }) => {
    await page.evaluate(() => setLevel('strip', 0, 0.5));
    // The page clock stands still: no save has run yet.
    assert.equal(await page.evaluate(() => localStorage.getItem('vw.session')), null);
    const pushes = calls('set_graph').length;
    await page.reload();
    await waitFor(() => calls('set_graph').length > pushes, 'the reloaded page sends its mix');
    assert.equal(await page.evaluate(() => preset.graph.strips[0].gain), 0.5);
  });

// A page loaded again while audio runs (its view's process ended) finds the engine running.
suite.test('a page loaded while audio runs shows the engine running', { ownHost: true }, async ({ page, calls }) => {
  assert.equal(await page.evaluate(async () => { await start(); return running; }), true);
  const pushes = calls('set_graph').length;
  await page.reload();
  await waitFor(() => calls('set_graph').length > pushes, 'the reloaded page sends its mix');
  const shown = () => page.evaluate(() => [running, $('#state').dataset.state, $('#state-text').textContent].join());
  await waitFor(async () => (await shown()) === 'true,running,Running · 48 kHz', 'the engine shown running');
  assert.equal(calls('start').length, 1, 'the engine is not started again');
});

suite.test('twenty quick pushes keep one set_graph in flight, send the last state last and save once', { clock: true },
  async ({ page, calls, answered }) => {
    let inFlight = 0;
    let most = 0;
    let fulfilled = 0;
    await page.route('**/ipc/set_graph', async (route) => {
      most = Math.max(most, ++inFlight);
      const response = await route.fetch();
      await sleep(100);
      inFlight -= 1;
      await route.fulfill({ response });
      fulfilled += 1;
    });
    const before = calls('set_graph').length;
    await page.evaluate(() => {
      window.__writes = 0;
      const setItem = Storage.prototype.setItem;
      Storage.prototype.setItem = function count(key, value) {
        if (key === 'vw.session') window.__writes += 1;
        return setItem.call(this, key, value);
      };
      for (let i = 1; i <= 20; i += 1) {
        preset.graph.strips[0].gain = i / 20;
        pushGraph();
      }
    });
    await waitFor(() => fulfilled >= 2, 'two answered pushes');
    // Once the page has taken the second answer, a third push would be on its way.
    await answered('set_graph');
    const sent = calls('set_graph').slice(before);
    assert.equal(most, 1);
    assert.equal(sent.length, 2, 'the first push and one trailing push');
    assert.equal(sent[0].graph.strips[0].gain, 0.05);
    assert.equal(sent.at(-1).graph.strips[0].gain, 1);
    // The page clock stands still meanwhile: the save follows 300 ms after the last push.
    await page.clock.runFor(299);
    assert.equal(await page.evaluate(() => window.__writes), 0);
    await page.clock.runFor(1);
    assert.equal(await page.evaluate(() => window.__writes), 1);
    assert.equal(JSON.parse(await page.evaluate(() => localStorage.getItem('vw.session'))).graph.strips[0].gain, 1);
  });

suite.test('start warnings show once, and again after the restart button', async ({ page }) => {
  await recordToasts(page);
  await page.evaluate(async () => {
    preset.inputs[1] = 'Unplugged Mic';
    await start();
    await start();
  });
  const first = await recordedToasts(page);
  assert.equal(first.length, 1, first.join('\n'));
  assert.match(first[0], /Unplugged Mic/);
  await page.click('.session [data-restart]');
  await page.waitForFunction(() => window.__toasts.length === 3, null, { timeout: 60000 });
  assert.deepEqual(await recordedToasts(page), [first[0], first[0], 'Audio engine restarted']);
  await page.evaluate(() => stop());
});

// What a running engine goes without since its start (a device that went away, one its own start
// after the sound server came back skipped) comes with the status poll: each sentence shows once
// while it lasts, as a start's warnings do, and the engine still reads as running.
suite.test('what the running engine goes without shows once while it lasts', async ({ page }) => {
  await recordToasts(page);
  const statuses = await holdCalls(page, 'status');
  const starting = page.evaluate(() => start());
  (await statuses.next()).pass();
  await starting;
  const gone = 'Speakers went away (stream failed: device removed or disabled (Entity killed)): '
    + 'A1 is silent until it is back.';
  const skipped = 'Mic (USB) was skipped: cannot open the stream: it is held.';
  for (const warnings of [[gone], [gone], [gone, skipped], [], [gone]]) {
    (await statuses.next()).answer({
      running: true, rate: 48000, local_ip: null, host_name: 'pc', net: [], heard: [], error: null, warnings,
    });
  }
  // The next poll comes once the last answer has been taken.
  (await statuses.next()).pass();
  assert.deepEqual(await recordedToasts(page), [gone, skipped, gone]);
  assert.deepEqual(await page.evaluate(() => [$('#state').dataset.state, $('#state-text').textContent]),
    ['running', 'Running · 48 kHz']);
  await statuses.release();
  await page.evaluate(() => stop());
});

suite.test('a refused start names the fault and leaves audio off', async ({ page }) => {
  await recordToasts(page);
  const state = await page.evaluate(async () => {
    preset.vban_out = [{ bus: 9, to: '127.0.0.1', name: 'Far', format: 'int16', channels: 2, strip: null, enabled: true }];
    await start();
    return [running, document.querySelector('#state').dataset.state, document.querySelector('#state-text').textContent];
  });
  assert.deepEqual(state, [false, 'error', 'Not running']);
  assert.deepEqual(await recordedToasts(page), ["Couldn't start audio: VBAN out: bus 10 out of range"]);
});

suite.test('toasts live 5 s, errors at least 8 s, and a longer time is kept', { clock: true, reducedMotion: 'reduce' }, async ({ page }) => {
  await page.evaluate(() => {
    toast('plain');
    toast('error asked for 3 s', { kind: 'err', ms: 3000 });
    toast('plain asked for 12 s', { ms: 12000 });
  });
  const shown = async () => (await toastTexts(page)).sort();
  await page.clock.runFor(4999);
  assert.deepEqual(await shown(), ['error asked for 3 s', 'plain', 'plain asked for 12 s']);
  await page.clock.runFor(1);
  assert.deepEqual(await shown(), ['error asked for 3 s', 'plain asked for 12 s']);
  await page.clock.runFor(2999);
  assert.deepEqual(await shown(), ['error asked for 3 s', 'plain asked for 12 s']);
  await page.clock.runFor(1);
  assert.deepEqual(await shown(), ['plain asked for 12 s']);
  await page.clock.runFor(3999);
  assert.deepEqual(await shown(), ['plain asked for 12 s']);
  await page.clock.runFor(1);
  assert.deepEqual(await shown(), []);
  assert.deepEqual(
    await page.$$eval('.toast', (list) => list.map((t) => [t.getAttribute('role'), t.className])),
    [],
  );
});

suite.test('an Undo toast raised inside an open dialog is usable there, and goes home when it closes', async ({ page }) => {
  await page.evaluate(() => {
    openDialog(document.querySelector('#keys'));
    toast('Removed In 3', { action: 'Undo', onAction: () => { window.__undone = true; } });
  });
  assert.equal(await page.evaluate(() => document.querySelector('#toasts').parentElement.id), 'keys');
  await page.click('.toast button:text("Undo")');
  assert.equal(await page.evaluate(() => window.__undone), true);
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => document.querySelector('#toasts').parentElement === document.body);
  assert.equal(await page.evaluate(() => [...document.querySelectorAll('.toast')].every((t) => t.getAttribute('role') === 'status')), true);
});

suite.test('a write that storage refuses keeps the old value and says so once', async ({ page }) => {
  await recordToasts(page);
  const result = await page.evaluate(() => {
    localStorage.setItem('vw.view', '"routing"');
    Storage.prototype.setItem = () => {
      throw new DOMException('The quota has been exceeded.', 'QuotaExceededError');
    };
    store.set('vw.view', 'network');
    store.set('vw.session', preset);
    return localStorage.getItem('vw.view');
  });
  assert.equal(result, '"routing"');
  assert.deepEqual(await recordedToasts(page), ["Couldn't save your setup: The quota has been exceeded."]);
});

suite.test('only a "#rrggbb" tag colour reaches a style', async ({ page }) => {
  const cases = [
    ['#0090ff', ' style="--tag:#0090ff"'],
    ['#0090FF', ' style="--tag:#0090FF"'],
    ['#09f', ''],
    ['red', ''],
    ['#0090ff;background:url(x)', ''],
    ['#0090ff" onclick="x', ''],
    [null, ''],
    [12, ''],
  ];
  const styles = await page.evaluate((colours) => colours.map((color) => {
    preset.strip_meta[2].color = color;
    return tagStyle('strip', 2);
  }), cases.map(([color]) => color));
  assert.deepEqual(styles, cases.map(([, style]) => style));
});

// [list, its view, set-up, an element of an item the change leaves alone, the control focused in
//  the item it changes, the change, what that item reads after it]
const REDRAWS = [
  ['console', 'mixer', null, '[data-sel="strip-5"]', '#view-mixer [data-mute="strip-2"]',
    () => { preset.strip_meta[2] = { ...preset.strip_meta[2], name: 'Guitar' }; }, () => $('#sn2').textContent, 'In 3Guitar'],
  ['matrix', 'routing', null, '#row5', '#matrix [data-rt="2-3"]',
    () => { preset.graph.strips[2].routes[3] = true; }, () => $('#matrix [data-rt="2-3"]').getAttribute('aria-pressed'), 'true'],
  ['network', 'network', () => {
    for (const k of [0, 1]) preset.vban_in.push({ strip: 5 + k, port: 7000 + k, name: `S${k}`, from: '', jitter_ms: 20, enabled: true });
  }, '[data-stream="in-0"]', '#ni1-port', () => { preset.vban_in[1].port = 7100; }, () => $('#ni1-port').value, '7100'],
  ['presets', 'presets', () => store.set('vw.presets', { Calls: { at: 1, preset: {} }, Streaming: { at: 2, preset: {} } }),
    '.preset-row:has([data-load="Calls"])', '#preset-list [data-load="Streaming"]',
    () => store.set('vw.presets', { Calls: { at: 1, preset: {} }, Streaming: { at: 2, preset: { inputs: ['Mic (USB)'] } } }),
    () => $('.preset-row:has([data-load="Streaming"]) .muted').textContent.split(' · ')[0], '1 device'],
];

for (const [list, view, setUp, keptAt, focusAt, change, read, expected] of REDRAWS) {
  suite.test(`a redraw of the ${list} keeps the items it does not change, and the focus in one it draws anew`, async ({ page }) => {
    await page.evaluate((v) => {
      document.body.dataset.mode = 'advanced';
      showView(v);
    }, view);
    if (setUp) await page.evaluate(setUp);
    await page.evaluate(() => renderAll());
    await page.evaluate(([k, f]) => {
      window.__kept = $(k);
      window.__focused = $(f);
      window.__focused.focus();
    }, [keptAt, focusAt]);
    await page.evaluate(change);
    await page.evaluate(() => renderAll());
    assert.deepEqual(await page.evaluate(([k, f]) => ({
      kept: $(k) === window.__kept, drawnAnew: !window.__focused.isConnected, focus: document.activeElement === $(f),
    }), [keptAt, focusAt]), { kept: true, drawnAnew: true, focus: true });
    assert.equal(await page.evaluate(read), expected);
  });
}

// A control changed in place, then its model set back to what its item was drawn from: the redraw
// must show the model, though the new markup equals the markup the item was drawn from.
const IN_PLACE = [
  ['a mute', 'mixer', () => toggleMute('strip', 2), () => { preset.graph.strips[2].mute = false; },
    () => $('#view-mixer [data-mute="strip-2"]').getAttribute('aria-pressed'), 'false'],
  ['a route', 'routing', () => toggleRoute(2, 3), () => { preset.graph.strips[2].routes[3] = false; },
    () => $('#matrix [data-rt="2-3"]').getAttribute('aria-pressed'), 'false'],
  ['a fader', 'mixer', () => setLevel('strip', 2, 2), () => { preset.graph.strips[2].gain = 1; },
    () => $('#view-mixer [data-gain="strip-2"]').value === String(toFader(1)), true],
  ['a knob', 'mixer', () => {
    const knob = $('#view-mixer [data-knob]');
    window.__knob = knob.dataset.knob;
    window.__was = knobGet(knob.dataset.knob);
    setKnob(knob, Number(knob.dataset.max));
  }, () => setPath(window.__knob, window.__was),
  () => Number($(`#view-mixer [data-knob="${window.__knob}"]`).getAttribute('aria-valuenow')) === window.__was, true],
];

for (const [what, view, change, setBack, read, expected] of IN_PLACE) {
  suite.test(`${what} changed in place and set back in the model is drawn as the model at the next redraw`, async ({ page }) => {
    await page.evaluate((v) => {
      document.body.dataset.mode = 'advanced';
      showView(v);
      renderAll();
    }, view);
    await page.evaluate(change);
    assert.notEqual(await page.evaluate(read), expected, 'the change shows in place');
    await page.evaluate(setBack);
    await page.evaluate(() => renderAll());
    assert.equal(await page.evaluate(read), expected);
  });
}
