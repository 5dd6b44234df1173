'use strict';
// First-run setup wizard.
