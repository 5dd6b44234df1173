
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
  initEasy();
  initSettings();
  setTimeout(watchDevices, DEVICE_WATCH_MS);
  if (!store.get('vw.welcomed', false)) openSetup();
}

window.addEventListener('DOMContentLoaded', startUp);
