// The page speaks to the user of the system the native side reports: on Linux no view, settings
// section, wizard step or dialog names Windows; the Windows forms stay for a Windows build.

import assert from 'node:assert/strict';

import { pageSuite } from './harness.mjs';
import { cable, machine, session } from './easy-fixtures.mjs';

const APP_CABLE = cable('Spotify', 3);
// The firewall may block the ports on a public network: the banner shows with all its texts.
const WORLD = { ...machine({ cables: [APP_CABLE] }), firewall: { zone: 'public', open: [] } };
const suite = pageSuite({ world: WORLD });

// A microphone and an app on its own cable: the app card's dialogs have their most to say.
const SESSION = session({
  inputs: { 0: 'Mic (USB)', 5: APP_CABLE.capture },
  outputs: { 0: 'Speakers' },
  stripMeta: {
    0: { kind: 'device', name: 'Mic' },
    5: { kind: 'app', name: 'Spotify', app_exe: 'Spotify', cable_instance: APP_CABLE.instance },
  },
});

// What the page shows now: its rendered text and the titles, labels and placeholders.
const shown = (page) => page.evaluate(() => [document.body.innerText,
  ...$$('[title], [aria-label], [placeholder]').flatMap((e) => [e.title, e.getAttribute('aria-label') ?? '', e.placeholder ?? ''])]
  .join('\n'));

// Walks the easy view and its dialogs, the advanced views, every settings section, every wizard
// step and the driver guide; gives every line seen, by where it was seen.
async function walk(page) {
  const seen = [];
  const look = async (where) => {
    for (const line of (await shown(page)).split('\n')) if (line.trim()) seen.push({ where, line });
  };
  const closeAll = () => page.evaluate(() => $$('dialog[open]').forEach((d) => d.close()));
  await look('easy view');
  await page.click('#e-add-in');
  await look('add input');
  await page.click('#e-dlg-body .tile:has-text("App")');
  await page.waitForFunction(() => $('#e-dlg-title').textContent === 'Add an app', null, { polling: 20 });
  await look('add an app');
  await closeAll();
  await page.evaluate(() => renameDlg('strip', 5));
  await look('name and colour');
  await closeAll();
  await page.evaluate(() => { removeCard('strip', 5); });
  await page.waitForFunction(() => $('#confirm').open, null, { polling: 20 });
  await look('remove an app');
  await closeAll();
  await page.evaluate(() => setMode('advanced'));
  for (const view of await page.evaluate(() => VIEWS)) {
    await page.evaluate((v) => showView(v), view);
    await look(`${view} view`);
  }
  await page.evaluate(() => checkFirewall());
  await look('firewall banner');
  await page.click('header [data-open="hotkeys"]');
  for (const key of await page.evaluate(() => SET_TABS.map((t) => t.key))) {
    await page.click(`#set-tab-${key}`);
    if (key === 'sound') await page.waitForSelector('#hk-body .drv-card [data-drv-state]');
    await look(`settings: ${key}`);
  }
  await closeAll();
  await page.evaluate(() => { openSetup(); });
  await page.waitForFunction(() => $('#setup').open && $('#su-h'), null, { polling: 20 });
  for (let step = 0; step < (await page.evaluate(() => SETUP_STEPS.length)); step += 1) {
    await page.evaluate((k) => goStep(k), step);
    await look(`setup step ${step + 1}`);
  }
  await closeAll();
  await page.evaluate(() => driverGuide());
  await look('driver guide');
  // Texts the walk meets only part-way through a flow.
  const flowTexts = await page.evaluate(() => [askingText('Setting up desktop audio'), ...Object.values(REMOVE_TEXT),
    BACK_TO_OUTPUT, SYSTEM_VOLUME]);
  for (const line of flowTexts) seen.push({ where: 'flow texts', line });
  return seen;
}

const mentions = (seen, word) => seen.filter(({ line }) => line.includes(word)).map(({ where, line }) => `${where}: ${line}`);

suite.test('a Linux page names Windows nowhere: views, settings, the wizard and the dialogs', {
  storage: { 'vw.session': SESSION, 'vw.mode': 'easy' },
}, async ({ page }) => {
  const seen = await walk(page);
  assert.deepEqual(mentions(seen, 'Windows'), []);
  // The walk did reach the places that name the system, in Linux words.
  for (const text of ['Also rename its sound device', 'Sound server devices', 'Same as the desktop',
    'instead of the system volume', 'Cable driver: Not needed', 'Setting up desktop audio…',
    'The firewall may block incoming audio', 'its firewall zone is meant for public networks']) {
    assert.ok(seen.some(({ line }) => line.includes(text)), text);
  }
});

suite.test('a Windows build keeps the Windows forms', {
  ownHost: true, world: { ...WORLD, system: 'windows' }, storage: { 'vw.session': SESSION, 'vw.mode': 'easy' },
}, async ({ page }) => {
  const seen = await walk(page);
  for (const text of ['Also rename its Windows device', 'Windows devices', 'Same as Windows', 'instead of the Windows volume',
    'Setting up desktop audio. Approve the Windows prompt if it appears…', 'Windows Firewall may block incoming audio',
    'Windows treats it as public']) {
    assert.ok(mentions(seen, text).length > 0, text);
  }
});
