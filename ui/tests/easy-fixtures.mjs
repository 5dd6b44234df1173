// Shared by the easy view's page tests: the simulated machine they start from, what they read
// back from it, the sessions they load, and waits for what the page shows and sends. Everything
// that knows the shape of the simulation's world.json is here.

import assert from 'node:assert/strict';

export const SPOTIFY = { pid: 4242, name: 'Spotify', exe: 'Spotify', volume: 1, muted: false, peak: 0, device: 'Speakers', music: true };

export const cable = (name, number) => ({
  name,
  playback: `Speakers (Auravindle ${name})`,
  capture: `Microphone (Auravindle ${name})`,
  instance: `ROOT\\MEDIA\\${String(number).padStart(4, '0')}`,
});
export const DESKTOP_CABLE = cable('Desktop', 1);
export const MIC_CABLE = cable('Mic', 2);

// The injected failures, by what they refuse.
export const REFUSE = {
  createCable: 'ensure_cables',
  removeCable: 'remove_cables_via_helper',
  renameCable: 'rename_cable_via_helper',
  moveApp: 'set_process_device',
  setDefault: 'set_default_device',
  restoreDefault: 'restore_default_device',
  listApps: 'list_app_sessions',
};

// A whole machine (every member the easy view touches, so that writing it resets them): a
// microphone, speakers and a headset, the cable driver installed, Spotify playing on the
// speakers, and the given cables, whose ends the device lists show.
export function machine({ apps = [SPOTIFY], cables = [], defaults, fail = {}, admin = 'accept', peers = [] } = {}) {
  return {
    recording_devices: ['Mic (USB)', ...cables.map((c) => c.capture)],
    playback_devices: ['Speakers', 'Headset', ...cables.map((c) => c.playback)],
    tones: {},
    apps,
    cables,
    driver: { installed: true, test_mode: true, secure_boot: null },
    admin_prompt: admin,
    defaults: defaults ?? { playback: 'Speakers', recording: 'Mic (USB)' },
    saved_defaults: { playback: null, recording: null },
    peers,
    fail,
  };
}

// What the machine did.
export const appDevice = (world, pid) => world.apps.find((a) => a.pid === pid)?.device ?? null;
export const cableNames = (world) => world.cables.map((c) => c.name);
export const defaultPlayback = (world) => world.defaults.playback;
export const defaultRecording = (world) => world.defaults.recording;

// Resolves once test(world) holds, or fails with the last world seen.
export async function worldWhere(host, test, what, ms = 20000) {
  let world;
  for (const end = Date.now() + ms; Date.now() < end;) {
    world = host.world();
    if (test(world)) return world;
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
  return assert.fail(`${what}: ${JSON.stringify(world)}`);
}

// Sessions.
const blank8 = () => Array(8).fill(null);
export const strip = (routes = []) => ({ routes: [0, 1, 2, 3, 4, 5, 6, 7].map((b) => routes.includes(b)) });

export function session({ inputs = {}, outputs = {}, strips = {}, stripMeta = {}, busMeta = {}, vbanIn = [], vbanOut = [] } = {}) {
  const fill = (map, base) => Array.from({ length: 8 }, (_, i) => map[i] ?? base());
  return {
    inputs: Object.assign(blank8(), inputs),
    outputs: Object.assign(blank8(), outputs),
    graph: { strips: fill(strips, () => ({})) },
    strip_meta: fill(stripMeta, () => ({})),
    bus_meta: fill(busMeta, () => ({})),
    vban_in: vbanIn,
    vban_out: vbanOut,
  };
}

// The microphone on In 1 and the speakers on A1, routed; kinds as the device flow writes them.
export const MIC_AND_SPEAKERS = {
  inputs: { 0: 'Mic (USB)' },
  outputs: { 0: 'Speakers' },
  strips: { 0: strip([0]) },
  stripMeta: { 0: { kind: 'device' } },
  busMeta: { 0: { kind: 'device' } },
};

// Spotify on In 6 through its own cable, as the app flow leaves it.
export const spotifyCable = cable('Spotify', 3);
export const SPOTIFY_ON_IN6 = {
  inputs: { ...MIC_AND_SPEAKERS.inputs, 5: spotifyCable.capture },
  outputs: MIC_AND_SPEAKERS.outputs,
  strips: { 0: strip([0]), 5: strip([0]) },
  stripMeta: {
    ...MIC_AND_SPEAKERS.stripMeta,
    5: { kind: 'app', name: 'Spotify', app_exe: 'Spotify', cable_instance: spotifyCable.instance },
  },
  busMeta: MIC_AND_SPEAKERS.busMeta,
};

// Toasts: every message the page shows from now on, in order.
export const recordToasts = (page) => page.evaluate(() => {
  window.__toasts = [];
  const show = toast;
  window.toast = (message, options) => {
    window.__toasts.push(message);
    return show(message, options);
  };
});
export const toasts = (page) => page.evaluate(() => window.__toasts);
export const toastShown = (page, message) => page.waitForFunction((m) => window.__toasts.includes(m), message, { polling: 20 });

// Waits until fn (run in the page) answers something truthy and resolves with it.
export async function until(page, fn, arg) {
  const handle = await page.waitForFunction(fn, arg, { polling: 20 });
  return handle.jsonValue();
}

// Opens a card's menu and chooses an item.
export async function menuItem(page, key, text) {
  await page.click(`[data-menu="${key}"]`);
  await page.click(`#e-menu [role="menuitem"]:text-is("${text}")`);
}

// The session the page holds, as JSON text.
export const sessionText = (page) => page.evaluate(() => JSON.stringify(preset));
