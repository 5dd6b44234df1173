// The embedded front end in Chromium under its policy, through the test bridge on the simulated
// machine (see harness.mjs).

import assert from 'node:assert/strict';

import { pageSuite, waitFor } from './harness.mjs';

const suite = pageSuite({
  world: { recording_devices: ['Mic (USB)'], playback_devices: ['Speakers'], tones: { 'Mic (USB)': 0.5 } },
});

suite.test('the page starts up under its policy and reaches the commands', async ({ page, commands, response }) => {

  const policy = response.headers()['content-security-policy'];
  assert.match(policy, /^default-src 'self'; style-src 'self' 'unsafe-inline'; script-src 'self'( 'sha256-[A-Za-z0-9+/]{43}=')+$/);
  assert.equal(policy.match(/'sha256-/g).length, 10);

  assert.equal(await page.evaluate(() => window.__VINDLE__.core.invoke('app_version')), '0.1.1');
  const names = commands.map((c) => c.name);
  assert.ok(names.includes('normalize'), `start-up called ${names.join(', ')}`);
  assert.ok(names.includes('devices'), `start-up called ${names.join(', ')}`);
  assert.equal(await page.textContent('#state-text'), 'Stopped');
  // The theme button's icon is drawn as an outline.
  assert.deepEqual(
    await page.evaluate(() => {
      const style = getComputedStyle(document.querySelector('#theme svg'));
      return [style.fill, style.strokeWidth, style.width];
    }),
    ['none', '1.75px', '18px'],
  );
});

suite.test('a rejected command rejects with its sentence', async ({ page }) => {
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
});

suite.test('the policy refuses inline script, and the refusal is noticed', async ({ page, problems }) => {
  await page.evaluate(() => {
    const script = document.createElement('script');
    script.textContent = 'window.__inline = 1';
    document.body.append(script);
  });
  // The refusal is told twice, by an event in the page and by a console message, each in its own time.
  await page.waitForFunction(() => window.__problems.some((p) => p.startsWith('policy violation: script-src')), null, { polling: 20 });
  await waitFor(() => problems.list.some((p) => /Content Security Policy/.test(p)), 'the console message of the refusal');
  assert.equal(await page.evaluate(() => window.__inline), undefined);
  const violations = await problems.take(/Content Security Policy|policy violation/);
  assert.equal(violations.filter((p) => p.startsWith('policy violation: script-src')).length, 1, violations.join('\n'));
  assert.ok(violations.some((p) => /Content Security Policy/.test(p)), violations.join('\n'));
});

suite.test('audio on with In 1 on the simulated microphone meters its tone', async ({ page, host }) => {
  const meters = await page.evaluate(async () => {
    preset.inputs[0] = 'Mic (USB)';
    preset.outputs[0] = 'Speakers';
    await start();
    await invoke('meters', {});
    // The peak since the last poll, once the streams have run a while.
    let answer;
    for (const end = Date.now() + 30_000; !(answer?.strips[0] > 0) && Date.now() < end;) {
      await new Promise((resolve) => setTimeout(resolve, 100));
      answer = await invoke('meters', {});
    }
    return answer;
  });
  assert.ok(Math.abs(meters.strips[0] - 0.5) < 0.01, `strip 1 peak ${meters.strips[0]}`);
  assert.equal(await page.textContent('#state-text'), 'Running · 48 kHz');
  // The tone is read while the stream runs.
  host.setWorld({ tones: { 'Mic (USB)': 0 } });
  let peak;
  for (const end = Date.now() + 30_000; peak !== 0 && Date.now() < end;) {
    await new Promise((resolve) => setTimeout(resolve, 100));
    peak = (await host.invoke('meters')).strips[0];
  }
  assert.equal(peak, 0);
  await page.evaluate(() => stop());
  host.setWorld({ tones: { 'Mic (USB)': 0.5 } });
});
