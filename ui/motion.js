'use strict';
// View transitions and exit animations.
