
// ---- Event loop --------------------------------------------------------------------------
// Pressed shortcuts, tray menu items and phone actions wait in the native side's queue until
// the page fetches them; the page carries them out on its session like any other edit. Each
// poll is scheduled once the previous one has finished, so polls never overlap.

const POLL_EVENTS_MS = 100;

function onEvent(event) {
  if (!isMap(event)) return;
  if (event.kind === 'hotkey') {
    if (typeof event.accel === 'string') onHotkey(event.accel);
  } else if (event.kind === 'remote') {
    onRemote(event.action);
  } else if (event.kind === 'tray') {
    if (event.action === 'toggle') toggleEngine();
    else restartEngine();
  }
}

async function eventLoop() {
  try {
    const events = await invoke('poll_events', {});
    if (Array.isArray(events)) events.forEach(onEvent);
  } catch {
    // The rest of this answer is dropped; the next poll comes all the same.
  }
  setTimeout(eventLoop, POLL_EVENTS_MS);
}

// A phone's (or another PC's) mixer action. The body arrives as the phone sent it, so every
// member is checked before use; anything malformed changes nothing and says nothing (the phone
// had its answer when the action was queued).
function onRemote(action) {
  if (!isMap(action) || !preset) return;
  const type = typeof action.type === 'string' ? action.type : '';
  if (type === 'audio') {
    if (typeof action.on === 'boolean' && action.on !== running) toggleEngine();
    return;
  }
  const [kind, op] = type.split('_');
  const { i } = action;
  if ((kind !== 'strip' && kind !== 'bus') || !Number.isInteger(i) || i < 0 || i > 7) return;
  if (op === 'gain' && Number.isFinite(action.db)) {
    setLevel(kind, i, action.db <= -60 ? 0 : 10 ** (Math.min(12, action.db) / 20));
  } else if (op === 'mute' && typeof action.on === 'boolean') {
    setMute(kind, i, action.on);
  }
}
