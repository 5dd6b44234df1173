'use strict';
// Voicemeeter migration.
// Not built yet: a VoiceMeeter file chosen for import goes nowhere.
function openMigrate() {}
