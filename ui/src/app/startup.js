
// ---- Start-up ----------------------------------------------------------------------------
async function startUp() {
  applyTheme(store.get('vw.theme', null));
  matchMedia('(prefers-color-scheme: light)').addEventListener('change', () => applyTheme(store.get('vw.theme', null)));
  try {
    preset = withDefaults(await invoke('normalize', { preset: store.get('vw.session', {}) }));
  } catch {
    try {
      preset = withDefaults(await invoke('normalize', { preset: {} }));
    } catch {
      return;  // the bridge itself is not working
    }
  }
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

window.addEventListener('DOMContentLoaded', startUp);
