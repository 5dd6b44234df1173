
// ---- Routing matrix ----------------------------------------------------------------------
// All 64 route switches at once: a row per strip, a column per bus. Every route control of the
// page carries data-rt "{strip}-{bus}"; a toggle updates each copy in place.
function renderMatrix() {
  const head = BUS.map((bus, k) => {
    const device = preset.outputs[k];
    return `<th scope="col">${bus}<small${device ? ` title="${esc(device)}"` : ''}>${busUsed(k) ? esc(busName(k)) : '—'}</small></th>`;
  }).join('');
  const rows = preset.graph.strips.map((s, i) => {
    const name = stripLabel(i);
    const cells = BUS.map((bus, k) => `<td><button class="cell" type="button" data-rt="${i}-${k}" aria-pressed="${Boolean(s.routes[k])}"`
      + ` aria-label="${name} to ${bus}" title="${name} → ${bus}"></button></td>`).join('');
    return [`row-${i}`, `<tr id="row${i}"><th scope="row">${name}`
      + `<small>${stripUsed(i) ? esc(stripName(i)) : 'No input'}</small></th>${cells}</tr>`];
  });
  const box = $('#matrix');
  drawList(box, [['table', '<table class="matrix"><caption class="visually-hidden">Routing: inputs are rows, outputs are columns</caption>'
    + '<thead></thead><tbody></tbody></table>']]);
  const table = box.firstElementChild;
  drawList(table.tHead, [['head', `<tr><td></td>${head}</tr>`]]);
  drawList(table.tBodies[0], rows);
  // Each row's level, where the meter loop last left it.
  for (let i = 0; i < rows.length; ++i) byId(`row${i}`).style.setProperty('--lvl', shown[i].toFixed(2));
  syncRoutesHint();
}

function syncRoutesHint() {
  $('#no-routes').hidden = preset.graph.strips.some((s) => s.routes.some(Boolean));
}

// Any strip may play on any bus, with or without devices, but one that records the bus's own
// output; the change goes out live.
function toggleRoute(i, k) {
  const routes = preset.graph.strips[i].routes;
  if (!routes[k] && feedsBack(i, k)) {
    toast(loopText(i, k, true), { kind: 'err' });
    return;
  }
  routes[k] = !routes[k];
  syncPressed(`[data-rt="${i}-${k}"]`, routes[k]);
  syncRoutesHint();
  pushGraph();
}

// Arrow keys move between cells, stopping at the edges; keys on anything else are left alone.
const MATRIX_STEPS = { ArrowUp: [-1, 0], ArrowDown: [1, 0], ArrowLeft: [0, -1], ArrowRight: [0, 1] };

function moveInMatrix(event) {
  const step = Object.hasOwn(MATRIX_STEPS, event.key) && MATRIX_STEPS[event.key];
  if (!step || !event.target.classList?.contains('cell')) return;
  const [i, k] = event.target.dataset.rt.split('-').map(Number);
  const clamp = (n) => Math.min(7, Math.max(0, n));
  event.preventDefault();
  $(`#matrix [data-rt="${clamp(i + step[0])}-${clamp(k + step[1])}"]`)?.focus();
}

document.addEventListener('keydown', moveInMatrix);
