// The page on the real platform against the private test sound server (skipped without it):
// start-up lists the server's devices, and the cable driver card reads ready.

import assert from 'node:assert/strict';

import { pageSuite } from './harness.mjs';

const suite = pageSuite({ platform: 'pulse' });

suite.test('start-up lists the sound server devices', async ({ page }) => {
  const outputs = await page.evaluate(() => devices.outputs);
  assert.ok(outputs.includes('Studio Speakers'), outputs.join(', '));
  assert.ok(outputs.includes('Headphones (USB Headset)'), outputs.join(', '));
});

// Cables are the sound server's own null sinks: no driver to install, and the card says so.
suite.test('the cable driver card says no driver is needed', async ({ page }) => {
  await page.click('header [data-open="hotkeys"]');
  await page.click('#set-tab-sound');
  await page.waitForSelector('#hk-body [data-drv-state]');
  assert.equal(await page.textContent('#hk-body [data-drv-state]'), 'Not needed');
  assert.equal(await page.locator('#hk-body [data-drv-install], #hk-body [data-drv-steps]').count(), 0);
});
