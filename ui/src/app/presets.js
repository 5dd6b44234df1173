
// ---- Presets view ------------------------------------------------------------------------
// Not built yet.
function renderPresets() {}
