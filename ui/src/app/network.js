
// ---- Network view ------------------------------------------------------------------------
// The session's VBAN streams as cards, checked as the user types and applied by restarting a
// running engine; the 500 ms status poll updates their pills and statistics in place.

const lastNet = new Map();  // "{dir}-{index}" → [bytes, time in ms] of the previous status
let heardKept = null;  // the heard list last drawn; none until a non-empty one is
// Port and jitter values refused at their field, by element id: what was typed and why it was
// refused. They stay on screen over re-renders until the field takes a value.
let netRefused = {};

const NET_NUMBERS = new Set(['strip', 'port', 'jitter_ms', 'bus', 'channels']);
const CHANNELS = [[1, '1 (mono)'], [2, '2 (stereo)'], [4, '4'], [6, '6'], [8, '8']];
const PILL_TEXT = {
  waiting: () => 'Waiting for audio',
  live: () => 'Live',
  timeout: () => 'No audio (timed out)',
  rate: (n) => `Wrong sample rate (${n.rate} Hz)`,
  error: () => 'Send failed',
};
const BAD_STREAM = 'Fix the highlighted stream setting first; audio keeps its previous settings until then.';

function stripChoices(current) {
  return Array.from({ length: 8 }, (_, i) => `<option value="${i}"${i === current ? ' selected' : ''}>${stripLabel(i)}${preset.inputs[i] ? ' (has a device)' : ''}</option>`).join('');
}

function busChoices(current) {
  return BUS.map((name, i) => `<option value="${i}"${i === current ? ' selected' : ''}>${name}</option>`).join('');
}

function fieldHTML(id, text, control, error) {
  return `<div class="field"><label for="${id}">${text}</label>${control}${error ? `<p id="${id}-err" class="err" role="alert">${esc(error)}</p>` : ''}</div>`;
}

function inIssue(v, k) {
  const name = stripLabel(v.strip);
  if (preset.inputs[v.strip]) return `${name} already has a device. Pick an empty input.`;
  if (preset.vban_in.some((other, j) => j !== k && other.strip === v.strip)) return `Another stream already feeds ${name}.`;
  if (v.from && /[^0-9a-f.:]/i.test(v.from)) return 'Sender must be an IP address, or empty for any.';
  return '';
}

function outIssue(v) {
  return /^(?:\d{1,3}(?:\.\d{1,3}){3}|\[[0-9a-f:]+\]):\d{1,5}$/i.test(String(v.to ?? '')) ? '' : 'Use ip:port, for example 192.168.1.20:6980.';
}

function freeStrip() {
  return [5, 6, 7, 0, 1, 2, 3, 4].find((i) => !preset.inputs[i] && !netIn(i)) ?? 7;
}

// Why a typed port or jitter cannot be stored, or "": the session must always read as a preset.
function netRefusal(field, text) {
  const whole = /^\d+$/.test(text) ? Number(text) : NaN;
  if (field === 'port' && !(whole >= 1 && whole <= 65535)) return 'Port must be 1 to 65535.';
  if (field === 'jitter_ms' && text !== '' && !(whole >= 0 && whole <= 200)) return 'Jitter must be 0 to 200 ms.';
  return '';
}

const pillHTML = (dir, k, v) => `<span class="pill" id="ns-${dir}-${k}" data-s="waiting">${v.enabled === false ? 'Turned off' : running ? 'Waiting' : 'Stopped'}</span>`;

function cardHeadHTML(dir, k, v, title) {
  const what = dir === 'in' ? 'incoming' : 'outgoing';
  return `<div class="stream-head"><h3>${title}</h3>${pillHTML(dir, k, v)}`
    + `<button class="icon-btn" type="button" data-del="${dir}-${k}" aria-label="Remove ${what} stream ${esc(v.name || '(any)')}" title="Remove">${icon('trash')}</button></div>`;
}

// The attributes of stream k's control for field; a field in trouble is marked invalid and
// pointed at the line that says why.
function netAttrs(prefix, k, field, trouble) {
  const id = `${prefix}${k}-${field}`;
  const error = netRefused[id]?.text ?? trouble;
  return `id="${id}" data-${prefix}="${k}.${field}"${error ? ` aria-invalid="true" aria-describedby="${netRefused[id] ? `${id}-err` : trouble}"` : ''}`;
}

function numberField(prefix, k, field, text, value, bounds) {
  const id = `${prefix}${k}-${field}`;
  const refused = netRefused[id];
  const control = `<input type="number" step="1" ${bounds} ${netAttrs(prefix, k, field, '')} value="${esc(refused ? refused.value : value)}">`;
  return fieldHTML(id, text, control, refused?.text);
}

function streamInHTML(v, k) {
  const issue = inIssue(v, k);
  const issueId = issue ? `ni${k}-issue` : '';
  const on = (field) => (issue && field === (issue.startsWith('Sender') ? 'from' : 'strip') ? issueId : '');
  return `<article class="stream" data-stream="in-${k}">${cardHeadHTML('in', k, v, `${esc(v.name || 'Any stream')} → ${stripLabel(v.strip)}`)}<div class="fields">`
    + fieldHTML(`ni${k}-strip`, 'Plays on', `<select ${netAttrs('ni', k, 'strip', on('strip'))}>${stripChoices(v.strip)}</select>`)
    + numberField('ni', k, 'port', 'Listen on port', v.port, 'min="1" max="65535"')
    + fieldHTML(`ni${k}-name`, 'Stream name', `<input maxlength="16" placeholder="Any stream" ${netAttrs('ni', k, 'name', '')} value="${esc(v.name)}">`)
    + fieldHTML(`ni${k}-from`, 'Sender IP', `<input placeholder="Any sender" ${netAttrs('ni', k, 'from', on('from'))} value="${esc(v.from)}">`)
    + numberField('ni', k, 'jitter_ms', 'Jitter buffer (ms)', v.jitter_ms, 'min="0" max="200" title="Audio held back to ride out network hiccups"')
    + `</div>${issue ? `<p id="${issueId}" class="err" role="alert">${esc(issue)}</p>` : ''}<div class="net-stats" id="nx-in-${k}"></div></article>`;
}

function streamOutHTML(v, k) {
  const issue = outIssue(v);
  const source = v.strip !== null ? stripLabel(v.strip) : BUS[v.bus];
  const sends = v.strip !== null
    ? fieldHTML(`no${k}-strip`, 'Sends input', `<select ${netAttrs('no', k, 'strip', '')}>${Array.from({ length: 8 }, (_, i) => `<option value="${i}"${i === v.strip ? ' selected' : ''}>${stripLabel(i)}</option>`).join('')}</select>`)
    : fieldHTML(`no${k}-bus`, 'Sends output', `<select ${netAttrs('no', k, 'bus', '')}>${busChoices(v.bus)}</select>`);
  const formats = FORMATS.map((f) => `<option${f === v.format ? ' selected' : ''}>${f}</option>`).join('');
  const channels = CHANNELS.map(([n, text]) => `<option value="${n}"${n === v.channels ? ' selected' : ''}>${text}</option>`).join('');
  return `<article class="stream" data-stream="out-${k}">${cardHeadHTML('out', k, v, `${source} → ${esc(v.name)} @ ${esc(v.to)}`)}<div class="fields">`
    + sends
    + fieldHTML(`no${k}-to`, 'Destination', `<input placeholder="192.168.1.20:6980" ${netAttrs('no', k, 'to', issue ? `no${k}-to-err` : '')} value="${esc(v.to)}">`, issue)
    + fieldHTML(`no${k}-name`, 'Stream name', `<input maxlength="16" ${netAttrs('no', k, 'name', '')} value="${esc(v.name)}">`)
    + fieldHTML(`no${k}-format`, 'Format', `<select ${netAttrs('no', k, 'format', '')} title="int16 uses half the bandwidth; float32 is lossless">${formats}</select>`)
    + fieldHTML(`no${k}-channels`, 'Channels', `<select ${netAttrs('no', k, 'channels', '')} title="The output is mono and is copied to each channel">${channels}</select>`)
    + `</div><div class="net-stats" id="nx-out-${k}"></div></article>`;
}

// Pills and statistics are drawn by the status poll (drawNet) into kept cards.
function renderNetwork() {
  drawList($('#net-in'), preset.vban_in.length ? preset.vban_in.map((v, k) => [`in-${k}`, streamInHTML(v, k)])
    : [['empty', '<div class="empty"><b>No incoming streams</b><p>Receive audio another computer sends you. Use <em>Find incoming streams</em> to see what is arriving, or add one by hand.</p></div>']]);
  drawList($('#net-out'), preset.vban_out.length ? preset.vban_out.map((v, k) => [`out-${k}`, streamOutHTML(v, k)])
    : [['empty', '<div class="empty"><b>No outgoing streams</b><p>Send any output (A1–B3) to another computer running Auravindle or another VBAN app.</p></div>']]);
  const count = preset.vban_in.length + preset.vban_out.length;
  const badge = $('#net-count');
  badge.textContent = String(count);
  badge.hidden = count === 0;
  renderBind();
}

function addIn(fields) {
  preset.vban_in.push({ strip: freeStrip(), port: 6980, name: '', from: '', jitter_ms: 20, enabled: true, ...fields });
  renderAll();
  restartIfRunning();
  $(`#ni${preset.vban_in.length - 1}-name`)?.focus();
}

function addOut() {
  preset.vban_out.push({ bus: 5, strip: null, to: '127.0.0.1:6980', name: 'Auravindle', format: 'int16', channels: 2, enabled: true });
  renderAll();
  restartIfRunning();
  $(`#no${preset.vban_out.length - 1}-to`)?.focus();
}

function editStream(el) {
  const incoming = el.dataset.ni !== undefined;
  const [at, field] = (incoming ? el.dataset.ni : el.dataset.no).split('.');
  const k = Number(at);
  const stream = (incoming ? preset.vban_in : preset.vban_out)[k];
  if (!stream) return;
  const refusal = netRefusal(field, el.value);
  if (refusal) {
    netRefused[el.id] = { value: el.value, text: refusal };
    rerender();
    toast(BAD_STREAM, { kind: 'err' });
    return;
  }
  delete netRefused[el.id];
  stream[field] = NET_NUMBERS.has(field) ? Number(el.value) : el.value.trim();
  rerender();
  if (incoming ? inIssue(stream, k) : outIssue(stream)) {
    toast(BAD_STREAM, { kind: 'err' });
    return;
  }
  restartIfRunning();
}

function removeStream(dir, k) {
  const list = () => (dir === 'in' ? preset.vban_in : preset.vban_out);
  const [stream] = list().splice(k, 1);
  if (!stream) return;
  netRefused = {};
  renderAll();
  restartIfRunning();
  toast(`Removed ${dir === 'in' ? 'incoming' : 'outgoing'} stream ${stream.name || '(any)'}`, {
    action: 'Undo',
    onAction: () => {
      list().splice(k, 0, stream);
      netRefused = {};
      renderAll();
      restartIfRunning();
    },
  });
}

function netRate(key, bytes, now) {
  const [lastBytes, lastTime] = lastNet.get(key) ?? [bytes, now];
  lastNet.set(key, [bytes, now]);
  const kbps = bytes >= lastBytes && now > lastTime ? ((bytes - lastBytes) * 8) / (now - lastTime) : 0;
  return kbps >= 1000 ? `${(kbps / 1000).toFixed(2)} Mb/s` : `${Math.round(kbps)} kb/s`;
}

// Pills and statistics lines change in place: a poll never rebuilds a card.
function drawNet(stats) {
  const now = Date.now();
  for (const n of stats) {
    const key = `${n.dir}-${n.index}`;
    const pill = document.getElementById(`ns-${key}`);
    const line = document.getElementById(`nx-${key}`);
    if (!pill || !line) continue;
    if (pill.dataset.s !== n.state) pill.dataset.s = n.state;
    setText(pill, Object.hasOwn(PILL_TEXT, n.state) ? PILL_TEXT[n.state](n) : n.state);
    if (!line.firstChild) {
      line.innerHTML = '<span class="hmeter" aria-hidden="true"><span class="cover"></span></span><span></span>'
        + '<span title="Sender"></span><span></span><span class="err"></span>';
    }
    const [meter, main, from, format, error] = line.children;
    const cover = `scaleX(${(1 - levelFrac(n.peak)).toFixed(3)})`;
    if (meter.firstChild.style.transform !== cover) meter.firstChild.style.transform = cover;
    const parts = [netRate(key, n.bytes, now), `${n.packets} pkts`, `${n.lost} lost`];
    const incoming = n.dir === 'in';
    if (incoming) parts.push(`${n.late} late`, `jitter ${n.jitter_ms.toFixed(2)} ms`, `buffer ${Math.round(n.buffer_ms)} ms`);
    setText(main, parts.join(' · '));
    setText(from, incoming && n.peer ? `from ${n.peer}` : '');
    setText(format, incoming && n.channels ? `${n.channels} ch ${n.format}` : '');
    setText(error, n.state === 'error' && n.error ? n.error : '');
  }
}

const heardAdded = (h) => preset.vban_in.some((s) => s.port === h.port && (s.name === h.name || s.name === ''));

function drawHeard(list, note) {
  const box = $('#heard');
  if (!list.length) {
    box.innerHTML = `<p class="muted">${esc(note ?? 'Nothing heard yet.')}</p>`;
    return;
  }
  heardKept = list;
  box.innerHTML = list.map((h, i) => `<div class="row"><div class="stack"><b>${esc(h.name || '(unnamed)')}</b>`
    + `<span class="muted mono">${esc(h.from)} → :${esc(h.port)} · ${esc(h.rate / 1000)} kHz · ${esc(h.channels)} ch ${esc(h.format)}</span></div><span class="spacer"></span>`
    + (heardAdded(h) ? '<span class="muted">Added</span>' : `<button class="btn sm" type="button" data-heard="${i}">Add</button>`)
    + '</div>').join('');
}

const statusAnswers = newestAnswers();

async function statusLoop() {
  try {
    const ticket = statusAnswers.ask();
    const status = await invoke('status', {});
    if (statusAnswers.take(ticket)) {
      setText($('#my-ip'), status.local_ip ?? 'not on a network');
      showEngineTrouble(status);
      if (status.running) {
        drawNet(status.net);
        if (status.heard.length && heardKept === null) drawHeard(status.heard);
      }
    }
  } catch {
    // Dropped: the next poll tries again.
  }
  setTimeout(statusLoop, 500);
}

async function findStreams(event) {
  event.preventDefault();
  const button = $('#scan');
  const port = Number($('#scan-port').value);
  button.disabled = true;
  button.textContent = 'Listening…';
  try {
    const heard = await invoke('vban_scan', { port, bind: preset.bind_ip ?? '' });
    drawHeard(heard, `No streams arrived on port ${port}. The sender must send to this PC's IP: ${$('#my-ip').textContent}`);
  } catch (error) {
    const status = await invoke('status', {}).catch(() => null);
    const mine = (status?.heard ?? []).filter((h) => h.port === port);
    if (mine.length) drawHeard(mine);
    else if (running) drawHeard([], `Port ${port} is busy (this session may be using it; its streams appear here as they arrive): ${error}`);
    else drawHeard([], `Port ${port} is busy: ${error}`);
  }
  button.disabled = false;
  button.textContent = 'Find incoming streams';
}

$('#view-network').addEventListener('change', (event) => {
  if (event.target.matches('[data-ni], [data-no]')) editStream(event.target);
});
$('#view-network').addEventListener('click', (event) => {
  const del = event.target.closest('[data-del]');
  const heard = event.target.closest('[data-heard]');
  if (del) {
    const [dir, k] = del.dataset.del.split('-');
    removeStream(dir, Number(k));
  } else if (heard && heardKept) {
    const h = heardKept[Number(heard.dataset.heard)];
    addIn({ port: h.port, name: h.name, from: h.from });
    drawHeard(heardKept);
  }
});
$('#add-in').addEventListener('click', () => addIn());
$('#add-out').addEventListener('click', addOut);
$('#scan-form').addEventListener('submit', findStreams);
$('#copy-ip').addEventListener('click', () => copy($('#my-ip').textContent, 'Address'));
