// Pixel probes for screenshots: a token's colour as the browser computes it, a pixel of a PNG, and
// a comparison that allows the rounding of blending.

import { mkdirSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import assert from 'node:assert/strict';

import { PNG } from 'pngjs';

// The colour of a token as the browser writes a computed colour ("rgb(r, g, b)") -> [r, g, b].
export const tokenRgb = (page, token) => page.evaluate((name) => {
  const probe = document.createElement('i');
  probe.style.color = `var(${name})`;
  document.body.append(probe);
  const rgb = getComputedStyle(probe).color.match(/\d+/g).slice(0, 3).map(Number);
  probe.remove();
  return rgb;
}, token);

export const near = (actual, expected, what) => assert.ok(actual.every((c, k) => Math.abs(c - expected[k]) <= 2),
  `${what}: ${actual} is not ${expected}`);

export function pixel(png, x, y) {
  const at = (png.width * Math.round(y) + Math.round(x)) * 4;
  return [png.data[at], png.data[at + 1], png.data[at + 2]];
}

// Keeps a page screenshot for people to look at (VINDLE_SCREENSHOT_DIR, else a folder under the
// temporary directory) and answers it decoded for probes.
export function keepScreenshot(name, buffer) {
  const folder = process.env.VINDLE_SCREENSHOT_DIR ?? join(tmpdir(), 'auravindle-screenshots');
  mkdirSync(folder, { recursive: true });
  writeFileSync(join(folder, name), buffer);
  return PNG.sync.read(buffer);
}

// A screenshot of the page at rest: the pointer off the controls (no hover look) and every
// animation that comes to an end, ended (a busy machine draws a fade's frames late).
export async function restingScreenshot(page, options) {
  await page.mouse.move(0, 0);
  await page.waitForFunction(() => document.getAnimations()
    .every((a) => a.playState !== 'running' || a.effect?.getComputedTiming().endTime === Infinity), null, { polling: 20, timeout: 30_000 });
  return page.screenshot(options);
}
