// The page on the real platform against the private test sound server (skipped without it):
// start-up lists the server's devices.

import assert from 'node:assert/strict';

import { pageSuite } from './harness.mjs';

const suite = pageSuite({ platform: 'pulse' });

suite.test('start-up lists the sound server devices', async ({ page }) => {
  const outputs = await page.evaluate(() => devices.outputs);
  assert.ok(outputs.includes('Studio Speakers'), outputs.join(', '));
  assert.ok(outputs.includes('Headphones (USB Headset)'), outputs.join(', '));
});
