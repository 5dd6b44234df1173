// Shared by the console, matrix, knob and drawer page tests: sessions to start from and waits for
// what the page sends.

import assert from 'node:assert/strict';

export const ADVANCED = { 'vw.mode': 'advanced' };

// A session with In 1 on the microphone, A1 on the speakers and In 1 routed to A1.
export function wired(session = {}) {
  return {
    ...ADVANCED,
    'vw.session': {
      inputs: ['Mic (USB)', null, null, null, null, null, null, null],
      outputs: ['Speakers', null, null, null, null, null, null, null],
      graph: { strips: [{ routes: [true, false, false, false, false, false, false, false] }, {}, {}, {}, {}, {}, {}, {}] },
      ...session,
    },
  };
}

// Shows the advanced views whatever the mode switch has done.
export const showAdvanced = (page) => page.evaluate(() => { document.body.dataset.mode = 'advanced'; });

// Resolves with the last graph the page sent once it satisfies `test`. A push waits for the one
// in flight, which a busy machine may hold for seconds.
export async function sentGraph(calls, test) {
  for (const end = Date.now() + 30_000; Date.now() < end;) {
    const graph = calls('set_graph').at(-1)?.graph;
    if (graph && test(graph)) return graph;
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
  return assert.fail(`no set_graph matched; the last one: ${JSON.stringify(calls('set_graph').at(-1))}`);
}

// A command the page sends after whatever it sent before: once it is answered, every earlier
// request of the page has been seen.
export const fence = (page) => page.evaluate(() => invoke('app_version', {}));

// Makes the page scrollable both ways, so that a key or wheel event let through would scroll it.
export const roomToScroll = (page) => page.evaluate(() => {
  document.body.insertAdjacentHTML('beforeend', '<div style="width: 5000px; height: 5000px"></div>');
});
