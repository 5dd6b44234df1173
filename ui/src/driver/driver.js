'use strict';
// Cable driver guide.
// Not built yet: the PC sound pane's driver card is empty, and a cable error is shown as it is.
function driverHTML() { return ''; }
function loadDriver() {}
function isDriverErr() {
  return false;
}
function driverGuide() {}
