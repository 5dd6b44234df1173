'use strict';
// Other PCs.
// Not built yet: the Settings dialog's Other PCs pane is empty.
function pcsHTML() { return ''; }
