// Small pieces of the page's own markup (element names, classes and attributes as the views write
// them), put into the live page where the view that writes them is not built, so that the style
// sheet can be checked against them.

// A console card: strip or bus i, with its level lit to `level` (0..1) and the given states.
export function channelCard(kind, i, { level = 0, hold = 0, mute = false, solo = false, off = false, gain = 0, tag = '' } = {}) {
  const name = kind === 'strip' ? `In ${i + 1}` : ['A1', 'A2', 'A3', 'A4', 'A5', 'B1', 'B2', 'B3'][i];
  const pressed = (on) => `aria-pressed="${on}"`;
  const routes = kind === 'strip'
    ? `<div class="routes" role="group">${['A1', 'A2', 'A3', 'A4', 'A5', 'B1', 'B2', 'B3']
      .map((b, k) => `<button class="tog" type="button" data-rt="${i}-${k}" ${pressed(k === i % 5)}>${b}</button>`).join('')}</div>`
    : '';
  return `<article class="ch ${kind}${tag ? ' tagged' : ''}" data-sel="${kind}-${i}"${off ? ' data-off' : ''}${tag ? ` style="--tag:${tag}"` : ''}>
  <div class="ch-head"><h3>${name}${tag ? '<small class="ch-tag">Voice</small>' : ''}</h3>
    <button class="icon-btn sm" type="button" data-fx="${kind}-${i}" aria-label="${name} details"><svg class="i"><use href="#i-sliders"/></svg></button></div>
  <div><select class="dev${off ? ' none' : ''}"><option>${off ? 'No input' : `Device ${i + 1}`}</option></select>${off ? '' : `<small class="dev-full">Device ${i + 1} (USB Audio)</small>`}</div>
  <div class="channel">
    <input class="fader v" type="range" min="-600" max="120" step="5" value="${gain}" data-gain="${kind}-${i}" aria-label="${name} volume">
    <div class="scale" aria-hidden="true">${[0, -12, -24, -48].map((db) => `<span style="bottom:${((db + 60) / 63) * 100}%">${db}</span>`).join('')}</div>
    <div class="mcol">${kind === 'strip' ? `<button class="clip" type="button" id="cs${i}"></button>` : '<span></span>'}
      <div class="meter"><div class="cover" style="transform:scaleY(${1 - level})"></div><div class="hold" style="transform:translateY(${(1 - hold) * 100}%);opacity:${hold > 0.01 ? 1 : 0}"></div></div></div>
  </div>
  <output class="db" data-db="${kind}-${i}">${gain === 0 ? '0.0' : (gain / 10).toFixed(1)} dB</output>
  <div class="ms"><button class="tog mute" type="button" data-mute="${kind}-${i}" ${pressed(mute)}>M</button>${kind === 'strip' ? `<button class="tog solo" type="button" data-solo="${i}" ${pressed(solo)}>S</button>` : ''}</div>
  ${routes}
</article>`;
}

export function consoleGroups(kind, states = {}) {
  const group = (title, sub, from, to) => {
    const cards = [];
    for (let i = from; i < to; i += 1) cards.push(channelCard(kind, i, states[i]));
    return `<section class="group" style="--n:${to - from}"><h3 class="group-title">${title} <small>${sub}</small></h3><div class="cols">${cards.join('')}</div></section>`;
  };
  return kind === 'strip'
    ? group('Hardware', 'In 1–5 · microphones and line-ins', 0, 5) + group('Virtual', 'In 6–8 · apps through virtual cables', 5, 8)
    : group('Hardware', 'A1–A5 · speakers and headphones', 0, 5) + group('Virtual', 'B1–B3 · for calls and recording apps', 5, 8);
}

// An easy card (class ec) of strip or bus i.
export function easyCard(kind, i, { mute = false, off = false, solo, level = 0 } = {}) {
  const slot = kind === 'strip' ? i : 8 + i;
  return `<article class="ec" data-ch="${kind}-${i}"${solo === undefined ? '' : ` data-solo="${solo}"`}${off ? ' data-off' : ''}>
  <div class="ec-head"><span class="ec-icon"><svg class="i"><use href="#i-mic"/></svg></span>
    <div class="ec-text"><h3 id="ec-${kind}-${i}-name"><span class="ec-name">Card ${kind} ${i}</span></h3><div class="ec-sub">Device</div></div></div>
  <div class="ec-vol"><input type="range" min="-600" max="120" step="5" value="0" data-gain="${kind}-${i}">
    <output data-db="${kind}-${i}">0.0 dB</output><button class="tog mute" type="button" data-mute="${kind}-${i}" aria-pressed="${mute}">Mute</button></div>
  <div class="hmeter"><div class="cover" data-lvl="${slot}" style="transform:scaleX(${1 - level})"></div><div class="hold" data-hold="${slot}"></div></div>
</article>`;
}
