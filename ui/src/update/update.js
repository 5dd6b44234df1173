'use strict';
// Update banner.
// Not built yet: no update section in Settings › General.
function updHTML() { return ''; }
