
// ---- Monitors and feedback --------------------------------------------------------------------
// A monitor records what a playback device plays. The page shows it as that device's sound, after
// the real inputs, never takes it for a microphone, and never lets an input play on the output
// whose sound it records: the sound would come round again and again, louder each time.

// The output whose sound an input records: a monitor's device, or the playback end of one of the
// program's own cables whose recording end the input is.
function recordedOutput(input) {
  if (!input) return undefined;
  const monitor = (devices.monitors ?? []).find((m) => m.capture === input);
  if (monitor) return monitor.playback;
  return (typeof vwCables === 'undefined' ? [] : vwCables).find((c) => c.capture === input)?.playback;
}

const isMonitor = (name) => (devices.monitors ?? []).some((m) => m.capture === name);

// A device's name as the page shows it: a monitor as the sound of its device.
function devLabel(name) {
  const monitor = (devices.monitors ?? []).find((m) => m.capture === name);
  return monitor ? `Sound of ${monitor.playback}` : devName(name);
}

// Recording devices in the order the page offers them: real inputs first, then the monitors.
const inputsInOrder = (names) => [...names.filter((name) => !isMonitor(name)), ...names.filter(isMonitor)];

// Whether strip i would play on bus b the sound it records from there.
function feedsBack(i, b) {
  const output = preset.outputs[b];
  return Boolean(output) && recordedOutput(preset.inputs[i]) === output;
}

const loopText = (i, b, refused) => `${stripName(i)} ${refused ? "can't" : "doesn't"} play on ${busName(b)}: `
  + `it records what ${busName(b)} plays, so the sound would feed back and build up.`;

// Turns off every route that feeds back, saying which; whether there was one. Every change of
// the mix passes here before it reaches the engine, whatever made it (a device choice, automatic
// routing, a loaded preset, a session from before).
function breakLoops() {
  const broken = [];
  preset.graph.strips.forEach((s, i) => s.routes.forEach((on, b) => {
    if (!on || !feedsBack(i, b)) return;
    s.routes[b] = false;
    broken.push(loopText(i, b, false));
  }));
  if (!broken.length) return false;
  toast(broken.join(' '), { kind: 'err', ms: 12000 });
  return true;
}
