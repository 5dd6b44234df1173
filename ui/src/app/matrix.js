
// ---- Routing matrix ----------------------------------------------------------------------
// Not built yet.
function renderMatrix() {}
