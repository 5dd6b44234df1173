
// ---- Now-playing block -------------------------------------------------------------------
// Not built yet.
function mediaLoop() {}
