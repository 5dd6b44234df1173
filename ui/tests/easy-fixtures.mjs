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
  createCable: 'create_cable_device',
  removeCable: 'remove_cable_device',
  renameCable: 'set_cable_name',
  moveApp: 'set_process_device',
  setDefault: 'set_default',
  restoreDefault: 'set_default',
  listApps: 'list_sessions',
};

// The simulated system knows a device by its id (a plain device name is its own id), a process's
// own device by a device path, and a default by role.
const RENDER_CLASS = '{e6327cad-dcec-4949-ae8a-991e976a79d2}';
const devicePath = (id) => `\\\\?\\SWD#MMDEVAPI#${id}#${RENDER_CLASS}`;
const idOfPath = (path) => (typeof path === 'string' ? /MMDEVAPI#([^#]+)/.exec(path)?.[1] ?? null : null);
export const roles = (id) => ({ console: id, multimedia: id, communications: id });

// A cable's end as the system lists it: an id of its own, its name, and the topology that names
// its device.
const cableNumber = (c) => c.instance.slice(-4);
const cableEnd = (c, direction) => ({
  id: `cable-${cableNumber(c)}-${direction}`, name: direction === 'playback' ? c.playback : c.capture, topology: `root#media#${cableNumber(c)}`,
});
const idFor = (name, cables) => {
  const c = cables.find((k) => k.playback === name || k.capture === name);
  return c ? cableEnd(c, c.playback === name ? 'playback' : 'capture').id : name;
};
const nameOf = (devices, id) => {
  const found = devices.find((d) => (typeof d === 'string' ? d : d.id) === id);
  return found === undefined ? id : (typeof found === 'string' ? found : found.name);
};

// The world members for apps ({pid, exe, volume, muted, peak, device}: device null follows the
// default) and default devices ({playback, recording} by name), with the cables whose ends they
// may name.
export function machinePatch({ apps, defaults, cables = [] } = {}) {
  const patch = {};
  if (defaults) {
    patch.defaults = { playback: roles(idFor(defaults.playback, cables)), recording: roles(idFor(defaults.recording, cables)) };
  }
  if (apps) {
    const fallback = idFor(defaults?.playback ?? 'Speakers', cables);
    patch.sessions = apps.map((a) => ({
      // A process's own device leaves its session listed under the default: it outlives the device.
      endpoint: fallback, pid: a.pid, image: `/usr/bin/${a.exe}`, volume: a.volume, muted: a.muted, peak: a.peak,
    }));
    patch.process_devices = Object.fromEntries(apps.filter((a) => a.device).map((a) => {
      const path = devicePath(idFor(a.device, cables));
      return [String(a.pid), { console: path, multimedia: path }];
    }));
  }
  return patch;
}

// The devices the program replaced as defaults, as it remembers them ({playback, recording} by
// name, null: none).
export function savedDefaults({ playback = null, recording = null }) {
  const lines = [];
  for (const [flow, name] of [['playback', playback], ['recording', recording]]) {
    if (name) lines.push(`  "${flow}": {\n    "communications": "${name}",\n    "console": "${name}",\n    "multimedia": "${name}"\n  }`);
  }
  return { settings_files: { 'previous-defaults.json': lines.length ? `{\n${lines.join(',\n')}\n}` : '{}' } };
}

// A whole machine (every member the easy view touches, so that writing it resets them): a
// microphone, speakers and a headset, the cable driver installed, Spotify playing on the
// speakers, and the given cables, whose ends the device lists show.
export function machine({ apps = [SPOTIFY], cables = [], defaults, fail = {}, admin = 'accept', peers = [] } = {}) {
  return {
    recording_devices: ['Mic (USB)', ...cables.map((c) => cableEnd(c, 'capture'))],
    playback_devices: ['Speakers', 'Headset', ...cables.map((c) => cableEnd(c, 'playback'))],
    tones: {},
    ...machinePatch({ apps, defaults: defaults ?? { playback: 'Speakers', recording: 'Mic (USB)' }, cables }),
    cable_devices: cables.map((c) => ({ number: cableNumber(c), name: c.playback.slice('Speakers ('.length, -1) })),
    driver: { installed: true, test_mode: true, secure_boot: null },
    admin_prompt: admin,
    settings_files: {},
    peers,
    fail,
  };
}

// What the machine did.
export const appDevice = (world, pid) => {
  const id = idOfPath(world.process_devices?.[String(pid)]?.multimedia);
  return id === null ? null : nameOf(world.playback_devices, id);
};
// The program's cable devices: the name the cable goes by and its instance id.
export const worldCables = (world) => world.cable_devices.map((d) => ({
  name: d.name.replace(/^Auravindle /, ''), instance: `ROOT\\MEDIA\\${d.number}`,
}));
export const cableNames = (world) => worldCables(world).map((c) => c.name);
export const defaultPlayback = (world) => nameOf(world.playback_devices, world.defaults.playback.multimedia);
export const defaultRecording = (world) => nameOf(world.recording_devices, world.defaults.recording.multimedia);

// Resolves once test(world) holds, or fails with the last world seen.
export async function worldWhere(host, test, what, ms = 30_000) {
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

// Waits until fn (run in the page) answers something truthy and resolves with it. A change the
// page made as a view transition is drawn a frame or more later (later still on a busy machine),
// so the wait also lets the transition's update run: then the cards show what the page knows.
export async function until(page, fn, arg) {
  const handle = await page.waitForFunction(fn, arg, { polling: 20 });
  await page.waitForFunction(() => {
    const shown = typeof transitioning === 'undefined' ? null : transitioning;
    if (!shown) return true;
    if (shown.drawn === undefined) {
      shown.drawn = false;
      shown.updateCallbackDone.finally(() => { shown.drawn = true; }).catch(() => {});
    }
    return shown.drawn;
  }, null, { polling: 20 });
  return handle.jsonValue();
}

// Closes the easy dialog with its close button and waits for its close event: the browser fires it
// in a task of its own after the click, and a busy browser can take the test's next step first.
export async function closeDlg(page) {
  const opening = await page.evaluate(() => dlgOpening);
  await page.click('#e-dlg [data-close]');
  await page.waitForFunction((before) => dlgOpening > before, opening, { polling: 20 });
}

// Opens a card's menu and chooses an item.
export async function menuItem(page, key, text) {
  await page.click(`[data-menu="${key}"]`);
  await page.click(`#e-menu [role="menuitem"]:text-is("${text}")`);
}

// The session the page holds, as JSON text.
export const sessionText = (page) => page.evaluate(() => JSON.stringify(preset));
