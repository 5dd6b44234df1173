'use strict';
// Cable driver guide.
// Not built yet: until the guide stands, a cable error is shown as it is.
function isDriverErr() {
  return false;
}
function driverGuide() {}
