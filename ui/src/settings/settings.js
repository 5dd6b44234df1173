'use strict';
// Settings dialog, global shortcuts, event loop, phone remote.
// Not built yet.
function initSettings() {}
function checkFirewall() {}
