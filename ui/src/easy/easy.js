'use strict';
// Easy view: cards, source pickers, add and remove flows.
// Not built yet: every slot counts as a device slot and the view stays empty.
function renderEasy() {}
function syncPower() {}
function stripKind() { return 'device'; }
function busKind() { return 'device'; }
function initEasy() {}
