'use strict';
// Rotary knob control.
