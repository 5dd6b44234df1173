// The header's now-playing block on the simulated machine's media players: which player it shows
// and how, the picker, the transport buttons and the poll that feeds it.

import assert from 'node:assert/strict';

import { pageSuite } from './harness.mjs';
import { fence } from './mixer-fixtures.mjs';

const suite = pageSuite();

const player = (id, { title, artist, playing = false, refuse } = {}) => ({
  id, playing, ...(title !== undefined && { title }), ...(artist !== undefined && { artist }), ...(refuse && { refuse }),
});

// The players a test starts with are there before its page loads: start-up's first poll, answered
// before the test body runs, would otherwise show the last test's players and keep the one chosen.
const startingWith = (world) => ({ beforeLoad: () => suite.host.setWorld(world) });

// Everything the block shows, as the user meets it.
const block = (page) => page.evaluate(() => {
  const box = document.getElementById('media');
  const pick = document.getElementById('media-pick');
  const pp = document.getElementById('media-pp');
  return {
    hidden: box.hidden,
    app: document.getElementById('media-app').textContent,
    title: document.getElementById('media-title').textContent,
    tip: document.getElementById('media-meta').title,
    picker: pick.hidden ? null : [...pick.options].map((o) => [o.value, o.textContent]),
    chosen: pick.value,
    pp: [pp.title, pp.getAttribute('aria-label'), pp.querySelector('use')?.getAttribute('href')],
    markup: box.querySelectorAll('img, b').length,
  };
});

// The next regular poll, answered and drawn: waits until the block reads what the test expects.
// A poll still on its way (start-up's) would time the next tick from inside the clock's run; and
// a title the block already shows is only the new one once the page has handled the answer.
async function nextPoll({ page, answered: settled }, want) {
  await settled('media');
  const answered = page.waitForResponse((r) => r.url().endsWith('/ipc/media'));
  await page.clock.runFor(1000);
  await (await answered).finished();
  await settled('media');
  await page.waitForFunction((w) => {
    const box = document.getElementById('media');
    if (w === null) return box.hidden;
    return !box.hidden && document.getElementById('media-title').textContent === w;
  }, want, { polling: 20 });
}

suite.test('the player shown, its text and the picker follow the players as they come and go', { clock: true },
  async (session) => {
    const { page, host } = session;
    // No dot and no "!", so the player's name is the whole id.
    const hostile = '<img src=x onerror="window.__owned = 1"><b>loud</b>'.replace('window.__owned', 'self[0]');
    const steps = [
      // [what, players, the title shown (null: hidden), expected block, a player chosen in the picker]
      ['no player', [], null, { hidden: true }],
      ['one paused player', [player('spotify', { title: 'Song', artist: 'Band' })], 'Song – Band',
        { app: 'Spotify', tip: 'Spotify: Song – Band', picker: null, pp: ['Play', 'Play', '#i-play'] }],
      ['a second starts playing: the first sticks', [player('spotify', { title: 'Song', artist: 'Band' }),
        player('org.mpris.MediaPlayer2.firefox', { title: 'Video', playing: true })], 'Song – Band',
      { app: 'Spotify', picker: [['spotify', 'Spotify'], ['org.mpris.MediaPlayer2.firefox', 'Firefox']], chosen: 'spotify' }],
      ['the user picks the other', null, 'Video',
        { app: 'Firefox', pp: ['Pause', 'Pause', '#i-pause'], chosen: 'org.mpris.MediaPlayer2.firefox' }, 'org.mpris.MediaPlayer2.firefox'],
      ['both playing: the choice sticks', [player('spotify', { title: 'Song', artist: 'Band', playing: true }),
        player('org.mpris.MediaPlayer2.firefox', { title: 'Video 2', playing: true })], 'Video 2', { app: 'Firefox' }],
      ['the chosen one goes: a playing one takes over', [player('spotify', { title: 'Song' }),
        player('vlc', { title: 'Film', artist: '', playing: true })], 'Film', { app: 'Vlc', tip: 'Vlc: Film' }],
      ['none playing: the first, without a title', [player('mpv'), player('spotify', { title: 'Song' })], 'Unknown title',
        { app: 'Mpv', tip: 'Mpv: Unknown title', pp: ['Play', 'Play', '#i-play'] }],
      ['two sessions of one player: the first', [player('mpv', { title: 'One' }), player('mpv', { title: 'Two' })], 'One',
        { picker: [['mpv', 'Mpv'], ['mpv', 'Mpv']] }],
      ['hostile names and titles stay text', [player(hostile, { title: hostile, artist: hostile })], `${hostile} – ${hostile}`,
        { app: `${hostile[0].toUpperCase()}${hostile.slice(1)}`, markup: 0, picker: null }],
      ['all gone', [], null, { hidden: true }],
    ];
    for (const [what, players, title, want, choose] of steps) {
      if (choose) {
        await page.selectOption('#media-pick', choose);
      } else {
        host.setWorld({ media: players });
        await nextPoll(session, title);
      }
      const shown = await block(page);
      for (const [key, value] of Object.entries(want)) assert.deepEqual(shown[key], value, `${what}: ${key}`);
      if (title !== null) assert.equal(shown.title, title, what);
    }
    assert.equal(await page.evaluate(() => window[0]), undefined);
  });

suite.test('a focused picker keeps its options until it loses the focus', {
  clock: true, ...startingWith({ media: [player('spotify', { title: 'One' }), player('vlc', { title: 'Film' })] }),
}, async (session) => {
  const { page, host } = session;
  await nextPoll(session, 'One');
  await page.focus('#media-pick');
  host.setWorld({ media: [player('spotify', { title: 'Two' }), player('vlc', { title: 'Film' }), player('mpv')] });
  await nextPoll(session, 'Two');
  assert.deepEqual((await block(page)).picker, [['spotify', 'Spotify'], ['vlc', 'Vlc']]);
  await page.focus('#theme');
  host.setWorld({ media: [player('spotify', { title: 'Three' }), player('vlc', { title: 'Film' }), player('mpv')] });
  await nextPoll(session, 'Three');
  assert.deepEqual((await block(page)).picker, [['spotify', 'Spotify'], ['vlc', 'Vlc'], ['mpv', 'Mpv']]);
});

suite.test('play/pause goes to the player shown and is read back 300 ms later, in place of the next tick', {
  clock: true, ...startingWith({ media: [player('spotify', { title: 'Song' }), player('vlc', { title: 'Film', playing: true })], media_commands: [] }),
}, async (session) => {
  const { page, host, calls } = session;
  await nextPoll(session, 'Film');
  await page.selectOption('#media-pick', 'spotify');
  const polls = calls('media').length;
  // Each command is answered before the next is pressed: two calls in flight may reach the
  // player in either order.
  const press = async (button) => {
    const answered = page.waitForResponse((r) => r.url().endsWith('/ipc/media_cmd'));
    await button.click();
    await (await answered).finished();
  };
  await press(page.getByRole('group', { name: 'Now playing' }).getByRole('button', { name: 'Play' }));
  await fence(page);
  assert.deepEqual(host.world().media_commands, [{ id: 'spotify', cmd: 'play_pause' }]);
  await page.clock.runFor(299);
  await fence(page);
  assert.equal(calls('media').length, polls);
  await page.clock.runFor(1);
  await page.waitForFunction(() => document.getElementById('media-pp').title === 'Pause', null, { polling: 20 });
  assert.equal(calls('media').length, polls + 1);
  assert.equal(await page.getAttribute('#media-pp', 'aria-label'), 'Pause');
  // The regular tick that was due 1000 ms after the last poll made way for the early one.
  await page.clock.runFor(700);
  await fence(page);
  assert.equal(calls('media').length, polls + 1);
  await page.clock.runFor(300);
  await fence(page);
  assert.equal(calls('media').length, polls + 2);

  await press(page.getByRole('button', { name: 'Next track' }));
  await press(page.getByRole('button', { name: 'Previous track' }));
  assert.deepEqual(host.world().media_commands.slice(1), [{ id: 'spotify', cmd: 'next' }, { id: 'spotify', cmd: 'prev' }]);
});

suite.test('a refused command is said in a toast and brings no early poll', {
  clock: true, ...startingWith({ media: [player('spotify', { title: 'Song', refuse: true })] }),
}, async (session) => {
  const { page, calls } = session;
  await nextPoll(session, 'Song');
  const polls = calls('media').length;
  await page.getByRole('button', { name: 'Next track' }).click();
  await page.locator('#toasts .toast.err', { hasText: "Couldn't control playback: Spotify refused the command" }).waitFor();
  await page.clock.runFor(999);
  await fence(page);
  assert.equal(calls('media').length, polls);
});

suite.test('a hidden page asks nothing; shown again it asks at once', { clock: true, hidden: true },
  async ({ page, host, calls, setHidden }) => {
    host.setWorld({ media: [player('spotify', { title: 'Song' })] });
    for (let t = 0; t < 5; ++t) await page.clock.runFor(1000);
    await fence(page);
    assert.equal(calls('media').length, 0);
    assert.equal(await page.isHidden('#media'), true);
    await setHidden(false);
    await page.waitForFunction(() => document.getElementById('media-title').textContent === 'Song', null, { polling: 20 });
    assert.equal(calls('media').length, 1);
    await setHidden(true);
    await page.clock.runFor(3000);
    await fence(page);
    assert.equal(calls('media').length, 1);
  });

suite.test('a failing poll keeps the block as it was', {
  clock: true, ...startingWith({ media: [player('spotify', { title: 'Song' })] }),
}, async (session) => {
  const { page, host, calls } = session;
  await nextPoll(session, 'Song');
  host.setWorld({ fail: { read_media_sessions: 'the session bus is gone' } });
  const failed = page.waitForResponse((r) => r.url().endsWith('/ipc/media'));
  await page.clock.runFor(1000);
  assert.equal((await failed).status(), 400);
  await (await failed).finished();
  await fence(page);
  assert.deepEqual([await page.isVisible('#media'), await page.textContent('#media-title')], [true, 'Song']);
  host.setWorld({ fail: {} });
});
