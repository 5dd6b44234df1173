'use strict';
// Voicemeeter migration.
