'use strict';
// Cable driver guide.
// Not built yet: the PC sound pane's driver card is empty.
function driverHTML() { return ''; }
function loadDriver() {}
