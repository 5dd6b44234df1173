
// ---- Network view ------------------------------------------------------------------------
// Not built yet: no stream cards, no heard-streams list, no status loop.
function renderNetwork() {}
function drawHeard() {}
function statusLoop() {}
