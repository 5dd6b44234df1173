'use strict';
// Settings dialog, global shortcuts, event loop, phone remote.
