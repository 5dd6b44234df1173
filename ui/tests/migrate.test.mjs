// Moving from VoiceMeeter on the simulated machine: reading labels and device names, the app
// suggestions, the import with its cables, configs and moved apps, what goes wrong, and what
// happens when the dialog closes while the import works.

import assert from 'node:assert/strict';

import { pageSuite } from './harness.mjs';
import {
  SPOTIFY, appDevice, closeDlg, machine, machinePatch, recordToasts, toastShown, toasts, worldCables, worldWhere,
} from './easy-fixtures.mjs';

const VB_IN = 'CABLE Input (VB-Audio Virtual Cable)';
const VB_OUT = 'CABLE Output (VB-Audio Virtual Cable)';
const A_IN = 'CABLE-A Input (VB-Audio Cable A)';
const A_OUT = 'CABLE-A Output (VB-Audio Cable A)';
const HOME = '/home/user';
const FOLDER = `${HOME}/Documents/Voicemeeter`;
// Discord plays into the VB-Cable from two processes; Spotify plays on the speakers.
const DISCORD = [
  { pid: 501, name: 'Discord', exe: 'Discord', volume: 1, muted: false, peak: 0, device: VB_IN },
  { pid: 502, name: 'Discord', exe: 'Discord', volume: 1, muted: false, peak: 0, device: VB_IN },
];

// A VoiceMeeter settings file: the devices of its inputs and outputs (by number from 1) and the
// labels of its strips.
function vmXml({ inputs = {}, outputs = { 1: 'Speakers' }, labels = {} } = {}) {
  const devs = (tag, map) => Object.entries(map).map(([k, name]) => `\t<${tag} index="${k}" type="3" name="${name}" />`).join('\n');
  return `<?xml version="1.0" encoding="UTF-8"?>
<VBAudioVoicemeeterSettings>
<VoiceMeeterDeviceConfiguration>
${devs('InputDev', inputs)}
${devs('OutputDev', outputs)}
</VoiceMeeterDeviceConfiguration>
<VoiceMeeterParameters>
${Object.entries(labels).map(([k, text]) => `\t<LabelStrip${k}>${text}</LabelStrip${k}>`).join('\n')}
\t<Strip index="1" busa="1" />
</VoiceMeeterParameters>
</VBAudioVoicemeeterSettings>
`;
}
const file = (name, xml, modified = 1_700_000_000) => ({ [`${FOLDER}/${name}`]: { text: xml, modified, kind: 'file' } });
const VOICEMEETER = { pid: 77, argv0: 'C:\\Program Files\\VB\\Voicemeeter\\voicemeeterpro.exe', name: 'voicemeeterpro.ex' };

// The machine: a microphone, the speakers, two VB-Cables; the given apps and settings files.
function world({ apps = [...DISCORD, SPOTIFY], files = {}, processes = [], fail = {}, driver } = {}) {
  const base = machine({ apps: [], fail });
  return {
    ...base,
    ...machinePatch({ apps, defaults: { playback: 'Speakers', recording: 'Mic (USB)' } }),
    recording_devices: ['Mic (USB)', VB_OUT, A_OUT],
    playback_devices: ['Speakers', VB_IN, A_IN],
    environment: { HOME },
    files,
    processes,
    ...(driver && { driver }),
  };
}
const suite = pageSuite({ world: world() });
const on = (w, options = {}) => ({ beforeLoad: () => suite.host.setWorld(w), ...options });

const dialogTitle = (page) => page.textContent('#e-dlg-title');
const reviewShown = (page) => page.waitForFunction(() => $('#e-dlg-title').textContent === 'Review your VoiceMeeter setup', null, { polling: 20 });
const openFlow = async (page) => {
  await page.evaluate(() => { openMigrate(); });
  await page.waitForFunction(() => $('[data-act="mig-browse"]'), null, { polling: 20 });
};
const optionTexts = (page, i) => page.$$eval(`#mig-c${i} option`, (list) => list.map((o) => [o.textContent, o.disabled, o.selected]));

suite.test('bracket, labelApp and exeOf', on(world()), async ({ page }) => {
  const tables = await page.evaluate(() => {
    apps = [
      { pid: 1, name: 'Discord', exe: 'Discord' },
      { pid: 2, name: 'Google Chrome', exe: 'chrome.exe' },
      { pid: 3, name: 'Old Name', exe: 'Tool' },
      { pid: 4, name: 'New Name', exe: 'tool' },
    ];
    const brackets = ['CABLE Input (VB-Audio Virtual Cable)', 'CABLE Output (VB-Audio Virtual Cable)  ', 'Line (2- Foo (USB))',
      'Speakers', 'A (b) c', 'X (a) (b)', '', null].map((n) => [n, bracket(n)]);
    const labels = ['', 'TeamSpeak 3', 'my teams call', 'Discord voice', 'chrome tabs', 'Zoom and Edge', 'Apple Music or Tidal',
      'youtube music', 'new name here', 'nothing here'].map((l) => [l, labelApp(l)]);
    const exes = ['YouTube Music', 'My App (beta)!', 'a_b.c-d e', 'Café Bar'].map((n) => [n, exeOf(n)]);
    return { brackets, labels, exes, uniq: uniqApps().map((a) => a.pid) };
  });
  assert.deepEqual(tables.brackets, [
    ['CABLE Input (VB-Audio Virtual Cable)', 'VB-Audio Virtual Cable'], ['CABLE Output (VB-Audio Virtual Cable)  ', 'VB-Audio Virtual Cable'],
    ['Line (2- Foo (USB))', '2- Foo (USB)'], ['Speakers', ''], ['A (b) c', ''], ['X (a) (b)', 'b'], ['', ''], [null, ''],
  ]);
  assert.deepEqual(tables.labels, [
    ['', null],
    ['TeamSpeak 3', { name: 'TeamSpeak', exe: 'TeamSpeak' }],
    ['my teams call', { name: 'Teams', exe: 'Teams' }],
    ['Discord voice', { name: 'Discord', exe: 'Discord' }],
    ['chrome tabs', { name: 'Google Chrome', exe: 'chrome.exe' }],
    ['Zoom and Edge', { name: 'Edge', exe: 'Edge' }],
    ['Apple Music or Tidal', { name: 'Apple Music', exe: 'AppleMusic' }],
    ['youtube music', { name: 'YouTube Music', exe: 'YouTubeMusic' }],
    // One entry per executable, the last one seen, at the place of the first.
    ['new name here', { name: 'New Name', exe: 'tool' }],
    ['nothing here', null],
  ]);
  assert.deepEqual(tables.exes, [['YouTube Music', 'YouTubeMusic'], ['My App (beta)!', 'MyAppbeta'], ['a_b.c-d e', 'a_b.c-de'], ['Café Bar', 'CaféBar']]);
  assert.deepEqual(tables.uniq, [1, 2, 4]);
});

suite.test('two cable inputs that name one app: the second keeps its cable, and the app is marked taken', on(world({
  apps: [SPOTIFY],
  files: file('calls.xml', vmXml({ inputs: { 1: VB_OUT, 2: A_OUT, 3: 'Mic (USB)' }, labels: { 1: 'Discord', 2: 'Discord chat', 3: 'Voice' } })),
})), async ({ page }) => {
  await openFlow(page);
  assert.equal(await dialogTitle(page), 'Move from VoiceMeeter');
  assert.match(await page.textContent('#e-dlg-body fieldset'), /calls\.xml/);
  await page.click('[data-act="mig-next"]');
  await reviewShown(page);
  assert.deepEqual(await optionTexts(page, 0), [
    [`Keep using ${VB_OUT}`, false, false], ['Discord : own cable (your label)', false, true],
    ['Spotify : own cable (running)', false, false], ['Another app…', false, false],
  ]);
  assert.deepEqual(await optionTexts(page, 1), [
    [`Keep using ${A_OUT}`, false, true], ['Discord : own cable (your label) (already on another input)', true, false],
    ['Spotify : own cable (running)', false, false], ['Another app…', false, false],
  ]);
  // A microphone gets no picker; an app that is not playing is told about.
  assert.equal(await page.locator('#mig-c2').count(), 0);
  assert.match(await page.textContent('#e-dlg-body'), /Discord isn't making sound right now; it moves onto its cable the first time it does\./);
  // Spotify taken on the second input is marked taken on the first.
  await page.selectOption('#mig-c1', 'Spotify');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'mig-c1');
  assert.deepEqual((await optionTexts(page, 0))[2], ['Spotify : own cable (running) (already on another input)', true, false]);
});

for (const keep of [true, false]) {
  suite.test(`import${keep ? '' : ' without keeping the current setup'}: a cable per app in strip order, apps moved onto them`, on(world({
    files: file('setup.XML', vmXml({ inputs: { 1: VB_OUT, 2: 'Mic (USB)', 3: A_OUT }, labels: { 1: 'Chat', 3: 'Spotify' } })),
  }), { storage: { 'vw.active': null } }), async ({ page, host, calls }) => {
    await recordToasts(page);
    await openFlow(page);
    await page.click('[data-act="mig-next"]');
    await reviewShown(page);
    assert.equal(await page.evaluate(() => document.activeElement.dataset.act), 'mig-apply');
    if (!keep) await page.uncheck('#mig-keep');
    await page.click('[data-act="mig-apply"]');
    await toastShown(page, 'Moved from VoiceMeeter, with 2 app cables.');
    assert.deepEqual(calls('create_cables'), [{ names: ['Discord', 'Spotify'] }]);
    const cables = worldCables(host.world());
    const cableOf = (name) => cables.find((c) => c.name === name);
    const w = await worldWhere(host, (x) => appDevice(x, 502) !== VB_IN && appDevice(x, SPOTIFY.pid) !== 'Speakers', 'the apps are moved');
    assert.deepEqual([appDevice(w, 501), appDevice(w, 502), appDevice(w, SPOTIFY.pid)],
      ['Speakers (Auravindle Discord)', 'Speakers (Auravindle Discord)', 'Speakers (Auravindle Spotify)']);
    const strips = await page.evaluate(() => [0, 1, 2].map((i) => [preset.inputs[i], sMeta(i).kind, sMeta(i).name, sMeta(i).app_exe, sMeta(i).cable_instance]));
    assert.deepEqual(strips, [
      ['Microphone (Auravindle Discord)', 'app', 'Chat', 'Discord', cableOf('Discord').instance],
      ['Mic (USB)', '', '', '', ''],
      ['Microphone (Auravindle Spotify)', 'app', 'Spotify', 'Spotify', cableOf('Spotify').instance],
    ]);
    const saved = await page.evaluate(() => [Object.keys(readPresets()).sort(), store.get('vw.active', null), readPresets()['VoiceMeeter: setup']?.source]);
    assert.deepEqual(saved, [keep ? ['Before VoiceMeeter import', 'VoiceMeeter: setup'] : ['VoiceMeeter: setup'], 'VoiceMeeter: setup', 'voicemeeter']);
    assert.equal(await page.evaluate(() => $('#e-dlg').open), false);
  });
}

const NOT_VM = "this is not a VoiceMeeter settings file (use VoiceMeeter's Menu > Save Settings)";
const FAILURES = [
  {
    what: 'a chosen file that is no VoiceMeeter export',
    world: world({ files: file('good.xml', vmXml({ inputs: { 1: VB_OUT } })) }),
    run: async (page) => {
      const chooser = page.waitForEvent('filechooser');
      await page.click('[data-act="mig-browse"]');
      await (await chooser).setFiles({ name: 'notes.xml', mimeType: 'text/xml', buffer: Buffer.from('<notes>hello</notes>') });
    },
    toast: `notes.xml: ${NOT_VM}`,
    title: 'Move from VoiceMeeter',
  },
  {
    what: 'a found file without a device section',
    world: world({ files: file('half.xml', '<VBAudioVoicemeeterSettings><VoiceMeeterParameters/></VBAudioVoicemeeterSettings>') }),
    run: (page) => page.click('[data-act="mig-next"]'),
    toast: 'half.xml: the file has no device section; is it a complete VoiceMeeter export?',
    title: 'Move from VoiceMeeter',
  },
  {
    what: 'cables refused for lack of the driver (the import goes on without them)',
    world: world({ files: file('a.xml', vmXml({ inputs: { 1: VB_OUT } })), driver: { installed: false, test_mode: true, secure_boot: null } }),
    run: async (page) => {
      await page.click('[data-act="mig-next"]');
      await reviewShown(page);
      await page.click('[data-act="mig-apply"]');
      await page.waitForFunction(() => $('#drv').open, null, { polling: 20 });
    },
    toast: 'Imported. App cables were not created (the Auravindle cable driver is not installed); those inputs keep using VB-Cable.',
    title: 'Review your VoiceMeeter setup',
    input: VB_OUT,
  },
  {
    what: 'a setup that cannot be loaded',
    world: world({ files: file('a.xml', vmXml({ inputs: { 1: 'Mic (USB)' } })) }),
    run: async (page) => {
      await page.click('[data-act="mig-next"]');
      await reviewShown(page);
      await page.route('**/ipc/normalize', (route) => route.fulfill({ status: 400, contentType: 'application/json', body: '"bad setup"' }));
      await page.click('[data-act="mig-apply"]');
    },
    toast: 'That preset could not be read: bad setup',
    title: 'Review your VoiceMeeter setup',
    open: true,
  },
];

for (const f of FAILURES) {
  suite.test(`what goes wrong: ${f.what}`, on(f.world), async ({ page }) => {
    await recordToasts(page);
    const before = await page.evaluate(() => JSON.stringify(preset));
    await openFlow(page);
    await f.run(page);
    await toastShown(page, f.toast);
    assert.equal(await dialogTitle(page), f.title);
    if (f.open) {
      assert.equal(await page.evaluate(() => $('#e-dlg').open), true);
      assert.equal(await page.isEnabled('[data-act="mig-apply"]'), true);
    }
    if (f.input) assert.equal(await page.evaluate(() => preset.inputs[0]), f.input);
    else assert.equal(await page.evaluate(() => JSON.stringify(preset)), before);
  });
}

suite.test('Back then Next reviews the second file afresh; a typed name is cut to 40', on(world({
  files: {
    ...file('first.xml', vmXml({ inputs: { 1: VB_OUT } }), 1_700_000_200),
    ...file('second.xml', vmXml({ inputs: { 1: 'Mic (USB)' }, labels: { 1: 'Voice' } }), 1_700_000_100),
  },
})), async ({ page, calls }) => {
  await recordToasts(page);
  await openFlow(page);
  assert.deepEqual(await page.$$eval('#e-dlg-body fieldset b', (list) => list.map((b) => b.textContent)), ['first.xml', 'second.xml']);
  await page.click('[data-act="mig-next"]');
  await reviewShown(page);
  await page.selectOption('#mig-c0', 'other');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'mig-o0');
  await page.evaluate(() => {
    const field = $('#mig-o0');
    field.value = 'An app with a very long name that goes on and on';
    field.dispatchEvent(new Event('input', { bubbles: true }));
  });
  assert.deepEqual(await page.evaluate(() => mig.choice[0]), { name: 'An app with a very long name that goes o', exe: 'Anappwithaverylongnamethatgoeso' });
  await page.click('[data-act="mig-back"]');
  await page.check('input[name="mig-file"][value="1"]');
  await page.click('[data-act="mig-next"]');
  await reviewShown(page);
  await page.click('[data-act="mig-apply"]');
  await toastShown(page, 'Moved from VoiceMeeter.');
  assert.deepEqual(calls('create_cables'), []);
  assert.equal(await page.evaluate(() => preset.inputs[0]), 'Mic (USB)');
});

suite.test('closing the dialog while the cables are made still completes the import', {
  ...on(world({ files: file('a.xml', vmXml({ inputs: { 1: VB_OUT } })) })),
}, async ({ page }) => {
  await recordToasts(page);
  // The cables are made only once the dialog is closed.
  let closedNow;
  const closing = new Promise((resolve) => { closedNow = resolve; });
  await page.route('**/ipc/create_cables', async (route) => {
    await closing;
    await route.continue();
  });
  await openFlow(page);
  await page.click('[data-act="mig-next"]');
  await reviewShown(page);
  const asked = page.waitForRequest((r) => r.url().endsWith('/ipc/create_cables'));
  await page.click('[data-act="mig-apply"]');
  await asked;
  await closeDlg(page);
  assert.equal(await page.evaluate(() => mig), null);
  closedNow();
  await toastShown(page, 'Moved from VoiceMeeter, with 1 app cable.');
  assert.deepEqual(await page.evaluate(() => [preset.inputs[0], sMeta(0).kind, store.get('vw.active', null)]),
    ['Microphone (Auravindle Discord)', 'app', 'VoiceMeeter: a']);
});

// Opens the flow from Settings (the settings close and the flow opens) and goes on to the review.
async function reviewFromSettings(page) {
  await page.click('header [data-open="hotkeys"]');
  await page.click('#set-tab-setup');
  await page.click('#hk-body [data-migrate]');
  await page.waitForFunction(() => !$('#hotkeys').open && $('[data-act="mig-next"]'), null, { polling: 20 });
  await page.click('[data-act="mig-next"]');
  await reviewShown(page);
}

suite.test('still running at the last check, the final toast asks to close VoiceMeeter first', on(world({
  files: file('a.xml', vmXml({ inputs: { 1: 'Mic (USB)' } })), processes: [VOICEMEETER],
})), async ({ page }) => {
  await recordToasts(page);
  await reviewFromSettings(page);
  await page.click('[data-act="mig-apply"]');
  await toastShown(page, 'Moved from VoiceMeeter. Close VoiceMeeter before turning audio on.');
});

suite.test('while VoiceMeeter runs the review warns; Check again clears it once it has ended', on(world({
  files: file('a.xml', vmXml({ inputs: { 1: 'Mic (USB)' } })), processes: [VOICEMEETER],
})), async ({ page, host, answered }) => {
  await recordToasts(page);
  await reviewFromSettings(page);
  const warning = () => page.locator('#e-dlg-body .ec-warn').count();
  assert.equal(await warning(), 1);
  const checked = page.waitForResponse((r) => r.url().endsWith('/ipc/voicemeeter_running'));
  await page.click('[data-act="mig-recheck"]');
  await checked;
  // The page has taken the answer and drawn what follows from it.
  await answered('voicemeeter_running');
  assert.equal(await warning(), 1);
  host.setWorld({ processes: [] });
  await page.click('[data-act="mig-recheck"]');
  await page.waitForFunction(() => !$('#e-dlg-body .ec-warn'), null, { polling: 20 });
  await page.click('[data-act="mig-apply"]');
  await toastShown(page, 'Moved from VoiceMeeter.');
  assert.ok(!(await toasts(page)).some((t) => t.includes('Close VoiceMeeter')));
});
