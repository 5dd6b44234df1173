
// ---- A card's dialogs: tone, outputs, network sending, name and colour ----------------------------
const dlgActions = (...buttons) => `<div class="dlg-actions">${buttons.join('')}</div>`;
const doneBtn = '<button class="btn primary" type="button" data-close>Done</button>';

function toneDlg(kind, i) {
  const name = cardName(kind, i);
  openDlg(`Tone · ${name}`, `<div class="tone-row lg" role="group" aria-label="${esc(name)} tone">${toneKnobs(kind, i, 'et', 'lg', name)}</div>`
    + '<p class="muted">Drag a knob up or down (Shift for fine steps), scroll, or use the arrow keys. Double-click a knob to reset it.</p>'
    + dlgActions(`<button class="btn ghost" type="button" data-tonereset="${kind}-${i}">Reset tone</button>`, '<span class="spacer"></span>', doneBtn),
  '[data-knob]');
}

function playsDlg(kind, i) {
  const buses = usedBuses();
  const routes = preset.graph.strips[i].routes;
  const refused = (b) => {
    if (isEcho(i, b)) return ' disabled title="This is where desktop audio comes from; playing it here would echo"';
    return feedsBack(i, b) ? ` disabled title="${esc(loopText(i, b, true))}"` : '';
  };
  const chip = (b) => `<button class="tog chip" type="button" data-rt="${i}-${b}" aria-pressed="${Boolean(routes[b])}"`
    + `${refused(b)}>`
    + `${icon(OUT_KIND[busKind(b)].icon)}${esc(busName(b))}</button>`;
  const body = buses.length
    ? `<div class="row wrap" role="group" aria-label="Outputs">${buses.map(chip).join('')}</div><p class="muted">Lit outputs play this input.</p>${dlgActions(doneBtn)}`
    : emptyHTML('No outputs yet', 'Add speakers, headphones or the network first.');
  openDlg(`${stripName(i)} plays on`, body, '[data-rt]:not(:disabled)');
}

function sendDlg(kind, i) {
  const [first] = sendsOf(kind, i);
  const [v, k] = first ?? [{ to: '', format: 'int16', enabled: true }, -1];
  const remove = k >= 0 ? `<button class="btn danger" type="button" data-act="send-del" data-v="${k}">Stop and remove</button>` : '';
  openDlg(`Send ${cardName(kind, i)} over the network`, `<form class="stack" data-form="send" data-target="${kind}-${i}" data-k="${k}">`
    + sendFields(v)
    + `<div class="row"><button class="btn" type="button" data-act="net-peers">${icon('radar')}Find Auravindle PCs</button></div>`
    + '<div id="e-peers" class="stack"></div>'
    + `<label class="switch"><input type="checkbox" name="on"${v.enabled === false ? '' : ' checked'}>Sending</label>`
    + dlgActions(remove, '<span class="spacer"></span>', '<button class="btn primary">Save</button>')
    + '</form>', '#es-to');
}

function fillPeer(peer) {
  const field = $('#es-to', dlgBody);
  if (!peer || !field) return;
  field.value = `${peer.ip}:${peerPort(peer)}`;
  field.focus();
}

async function saveSend(form) {
  const view = flowView();
  const to = $('#es-to', form).value.trim();
  const issue = outIssue({ to });
  fieldIssue('es-to', 'es-err', issue);
  if (issue) return;
  const [kind, i] = channelOf(form.dataset.target);
  const old = preset.vban_out[Number(form.dataset.k)];
  const stream = {
    ...old,
    bus: kind === 'bus' ? i : 0,
    strip: kind === 'strip' ? i : null,
    to,
    format: $('#es-fmt', form).value,
    channels: 2,
    enabled: form.elements.namedItem('on').checked,
    name: old?.name || (await myStreamName()),
  };
  // Found again after the wait: the list may have changed meanwhile.
  const at = old ? preset.vban_out.indexOf(old) : -1;
  if (at >= 0) preset.vban_out[at] = stream;
  else preset.vban_out.push(stream);
  renderAll();
  restartIfRunning();
  view.done(stream.enabled ? `Sending ${cardName(kind, i)} to ${to}` : 'Network sending saved, turned off');
}

function removeSend(k) {
  if (!preset.vban_out[k]) return;
  preset.vban_out.splice(k, 1);
  renderAll();
  restartIfRunning();
  done('Network sending removed');
}

function toggleSend(k) {
  const s = preset.vban_out[k];
  if (!s) return;
  s.enabled = s.enabled === false;
  renderAll();
  restartIfRunning();
}

// ---- Name and colour --------------------------------------------------------------------------------
function swatchHTML(value, title, checked) {
  return `<input class="swatch" type="radio" name="color" value="${value}" title="${title}" aria-label="${title}"`
    + ` style="--sw:${value || 'transparent'}"${checked ? ' checked' : ''}>`;
}

function renameDlg(kind, i) {
  const meta = kind === 'strip' ? sMeta(i) : bMeta(i);
  const tag = tagColor(kind, i).toLowerCase();
  const palette = COLORS.map((c, n) => swatchHTML(c, `Colour ${n + 1}`, c === tag));
  // A tag from elsewhere (an imported file) that the palette lacks is kept on offer, so saving a
  // new name does not drop it.
  if (tag && !COLORS.includes(tag)) palette.push(swatchHTML(tag, 'Current colour', true));
  const win = kind === 'strip' && meta.kind === 'app' && meta.cable_instance
    ? `<label class="check"><input type="checkbox" name="win"> Also rename its ${sysText('Windows', 'sound')} device (Speakers / Microphone `
      + `"Auravindle <i>name</i>").${sysText(' Windows asks for permission.', '')}</label>`
    : '';
  openDlg('Name and colour', `<form class="stack" data-form="rename" data-target="${kind}-${i}">`
    + `<div class="field"><label for="er-name">Name</label><input id="er-name" maxlength="40" required value="${esc(cardName(kind, i))}"></div>`
    + `<fieldset class="swatches"><legend>Colour</legend>${swatchHTML('', 'No colour', !tag)}${palette.join('')}</fieldset>`
    + win + NOTE
    + dlgActions('<span class="spacer"></span>', '<button class="btn ghost" type="button" data-close>Cancel</button>', '<button class="btn primary">Save</button>')
    + '</form>', '#er-name');
  $('#er-name', dlgBody).select();
}

async function saveRename(form) {
  const [kind, i] = channelOf(form.dataset.target);
  const meta = kind === 'strip' ? sMeta(i) : bMeta(i);
  if (!meta.kind) meta.kind = kind === 'strip' ? stripKind(i) : busKind(i);
  const name = $('#er-name', form).value.trim();
  meta.name = name;
  meta.color = form.elements.namedItem('color').value;
  const win = form.elements.namedItem('win');
  if (!win?.checked || !meta.cable_instance) {
    renderAll();
    save();
    done(`Saved ${name}`);
    return;
  }
  const view = flowView();
  view.busy(askingText(`Renaming the ${sysText('Windows', 'sound')} device`));
  let cable;
  try {
    cable = await invoke('rename_cable', { instance: meta.cable_instance, name });
  } catch (error) {
    view.unbusy();
    view.note(`Couldn't rename the ${sysText('Windows', 'sound')} device: ${error}`, true);
    return;
  }
  vwCables = vwCables.map((c) => (sameInstance(c.instance, cable.instance) ? { ...cable, instance: cable.instance.toUpperCase() } : c));
  preset.inputs[i] = cable.capture;
  await refreshDevices();
  // Moved onto their cable here, so pinning leaves them be.
  for (const app of apps.filter((a) => sameExe(a.exe, meta.app_exe))) {
    repinned.add(app.pid);
    invoke('set_app_device', { pid: app.pid, device: cable.playback }).catch(() => {});
  }
  renderAll();
  await pushGraph();
  await restartIfRunning();
  view.done(`Renamed to ${name}, ${sysText('in Windows too', 'its sound device too')}`);
}
