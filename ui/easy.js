'use strict';
// Easy view: cards, source pickers, add and remove flows.
