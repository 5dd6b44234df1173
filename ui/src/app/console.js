
// ---- Mixer console, faders and meters ---------------------------------------------------
// Not built yet: the page runs without the console and its meter loop.
function renderMixer() {}
function meterLoop() {}
