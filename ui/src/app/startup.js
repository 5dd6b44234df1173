
// ---- Start-up ----------------------------------------------------------------------------
async function startUp() {
  applyTheme(store.get('vw.theme', null));
  matchMedia('(prefers-color-scheme: light)').addEventListener('change', () => applyTheme(store.get('vw.theme', null)));
  if (!(await restoreSession())) return;  // the bridge itself is not working
  try {
    await loadDevices();
  } catch (error) {
    toast(`Could not list audio devices: ${error}`, { kind: 'err' });
  }
  invoke('set_close_to_tray', { on: store.get('vw.tray', true) }).catch(() => {});
  showView(store.get('vw.view', 'mixer'));
  setState('stopped', 'Stopped');
  renderAll();
  drawHeard([], 'Press Find incoming streams to see what other computers send here.');
  await pushGraph();
  await showRunningEngine();
  meterLoop();
  statusLoop();
  mediaLoop();
  const easy = initEasy();
  initSettings();
  setTimeout(watchDevices, DEVICE_WATCH_MS);
  if (!store.get('vw.welcomed', false)) openSetup();
  const { defaults } = await easy;
  await startWithThePc(await defaults);
}

// Audio starts by itself where the PC's sound runs through Auravindle (its default output or input
// is one of the program's cables, which carry nothing while audio is off) and after a restart the
// program made itself with audio on (an update); otherwise it waits for the user. Asked once the
// easy view has put the session in step with the cables; status is the easy view's first answer
// of default_status (null: unknown, and audio waits for the user).
async function startWithThePc(status) {
  const resume = store.get('vw.resume', false) === true;
  if (resume) store.set('vw.resume', null);
  const holds = Boolean(status)
    && vwCables.some((c) => c.playback === status.playback || c.capture === status.recording);
  if ((resume || holds) && !running) await start();
}

// The stored session, completed. One that does not read (a text that is not JSON, or a preset
// that normalize refuses) is kept aside under a key of its own and the page starts afresh, saying
// so: the user's setup is never dropped without a word. False when even a fresh session cannot
// be had: then the command bridge itself is not working.
async function restoreSession() {
  const text = store.getText('vw.session');
  let why = '';
  try {
    preset = withDefaults(await invoke('normalize', { preset: text === null ? {} : JSON.parse(text) ?? {} }));
    return true;
  } catch (error) {
    why = error instanceof SyntaxError ? 'it is not JSON' : String(error);
  }
  try {
    preset = withDefaults(await invoke('normalize', { preset: {} }));
  } catch {
    return false;
  }
  let key = 'vw.session.unread';
  for (let n = 2; store.has(key) && store.getText(key) !== text; n += 1) key = `vw.session.unread.${n}`;
  store.setText(key, text);
  toast(`Your last session could not be read (${why}), so a fresh one has started. The old one was kept aside.`,
    { kind: 'err', ms: 12000 });
  return true;
}

// A page loaded while audio runs (its view was loaded again after its process ended) shows the
// engine as running, as it is.
async function showRunningEngine() {
  try {
    const status = await invoke('status', {});
    if (!status?.running || running) return;
    running = true;
    setState('running', `Running · ${status.rate / 1000} kHz`);
    renderNetwork();
  } catch {
    // The status poll tries again; the page shows the engine stopped meanwhile.
  }
}

window.addEventListener('DOMContentLoaded', startUp);
