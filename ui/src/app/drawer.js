
// ---- Effects drawer ----------------------------------------------------------------------
// Not built yet; the pads' defaults already complete older presets (withDefaults).
let PADS = { color: { x: 0, y: 0 }, modulation: { x: 0, y: -1 }, position: { x: 0, y: 0 } };
