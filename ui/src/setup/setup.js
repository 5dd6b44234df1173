'use strict';
// First-run setup wizard.
// Not built yet.
function openSetup() {}
