
// ---- Now-playing block -------------------------------------------------------------------
// The header's media player: polled once a second while the page is visible. The chosen player
// sticks while it exists; the picker's options are rebuilt only when the set of players changes
// and never under the user's hand.
let media = [];
let mediaId = null;
let mediaSig = '';
let mediaTimer = null;
const mediaAnswers = newestAnswers();

function pickMedia() {
  return media.find((s) => s.id === mediaId) ?? media.find((s) => s.playing) ?? media[0];
}

function renderMedia() {
  const box = $('#media');
  box.hidden = media.length === 0;
  if (!media.length) return;
  const m = pickMedia();
  mediaId = m.id;
  const pick = $('#media-pick');
  const sig = JSON.stringify(media.map((s) => [s.id, s.app]));
  if (sig !== mediaSig && document.activeElement !== pick) {
    mediaSig = sig;
    pick.innerHTML = media.map((s) => `<option value="${esc(s.id)}">${esc(s.app)}</option>`).join('');
  }
  pick.value = m.id;
  pick.hidden = media.length < 2;
  const text = (m.title || 'Unknown title') + (m.artist ? ` – ${m.artist}` : '');
  $('#media-app').textContent = m.app;
  $('#media-title').textContent = text;
  $('#media-meta').title = `${m.app}: ${text}`;
  const word = m.playing ? 'Pause' : 'Play';
  const pp = $('#media-pp');
  if (pp.title !== word) {
    pp.innerHTML = icon(m.playing ? 'pause' : 'play');
    pp.title = word;
    pp.setAttribute('aria-label', word);
  }
}

// One poll and the next one's timer. Every run replaces the pending timer, so a run brought
// forward takes the place of the next tick instead of starting a second chain.
async function mediaLoop() {
  clearTimeout(mediaTimer);
  if (!document.hidden) {
    try {
      const ticket = mediaAnswers.ask();
      const answer = await invoke('media', {});
      if (mediaAnswers.take(ticket) && Array.isArray(answer)) {
        media = answer;
        renderMedia();
      }
    } catch {
      // The block keeps what it showed.
    }
  }
  clearTimeout(mediaTimer);
  mediaTimer = setTimeout(mediaLoop, 1000);
}

$('#media-pick').addEventListener('change', (event) => {
  mediaId = event.target.value;
  renderMedia();
});

$('#media').addEventListener('click', async (event) => {
  const button = event.target.closest('[data-mc]');
  if (!button || mediaId === null) return;
  try {
    await invoke('media_cmd', { id: mediaId, cmd: button.dataset.mc });
  } catch (error) {
    toast(`Couldn't control playback: ${error}`, { kind: 'err' });
    return;
  }
  mediaAnswers.changed();
  setTimeout(mediaLoop, 300);
});

document.addEventListener('visibilitychange', () => {
  if (!document.hidden) mediaLoop();
});
