'use strict';
// Update banner.
