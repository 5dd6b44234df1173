'use strict';
// First-run setup wizard.
// Not built yet; its markup helper for a radio choice serves the migration's file list.
function openSetup() {}

function radio(name, value, text, on, hint) {
  return `<label class="choice"><input type="radio" name="${name}" value="${value}"${on ? ' checked' : ''}>`
    + `<span><b>${text}</b>${hint ? `<small>${hint}</small>` : ''}</span></label>`;
}
