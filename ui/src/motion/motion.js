'use strict';
// Motion that needs script: view transitions when easy-view cards come and go, when the mode
// switches and when the theme does, the exit of a notification, and the cross-fade of the
// settings pane. All of it steps aside while the user prefers reduced motion.

const calm = () => matchMedia('(prefers-reduced-motion: reduce)').matches;

// Each easy card moves, enters and leaves a transition as one piece.
function nameCards() {
  for (const card of $$('#view-easy .ec[data-ch]')) card.style.viewTransitionName = `ec-${card.dataset.ch}`;
}

// The view transition that runs, if one does.
let transitioning = null;

function trackTransition(transition) {
  transitioning = transition;
  const done = () => {
    if (transitioning === transition) transitioning = null;
  };
  transition.finished.then(done, done);
}

// Moves the focus to el. While a view transition runs, a dialog shown meanwhile may not be drawn
// yet and its controls refuse the focus: el takes it when the transition ends, unless the user
// has put it somewhere else by then.
function focusDrawn(el, from = document.activeElement) {
  el.focus();
  if (document.activeElement === el || !transitioning) return;
  const again = () => {
    if (el.isConnected && document.activeElement === from) focusDrawn(el, from);
  };
  transitioning.finished.then(again, again);
}

// Runs update as a view transition; directly where the engine has none, the user wants calm,
// or the window is hidden (no transition work while it sits in the tray).
function morph(update) {
  if (typeof document.startViewTransition !== 'function' || calm() || document.hidden) return update();
  nameCards();
  const transition = document.startViewTransition(async () => {
    await update();
    nameCards();
  });
  // A transition skipped by a newer one is no fault; a failing update still surfaces through
  // the transition's other promises.
  transition.ready.catch(() => {});
  trackTransition(transition);
}

// A theme switch cross-fades the window once, over a snapshot of the old theme. The elements' own
// colour transitions sit it out: each would restyle and repaint on every frame of the fade.
function fadeTheme(update) {
  if (typeof document.startViewTransition !== 'function' || calm() || document.hidden) return update();
  const root = document.documentElement;
  const transition = document.startViewTransition(() => {
    root.dataset.themeFade = '';
    update();
  });
  transition.ready.catch(() => {});
  trackTransition(transition);
  const done = () => delete root.dataset.themeFade;
  transition.finished.then(done, done);
}

// Fades an element out to the right and removes it; an element gone or already leaving is left
// alone, and a cancelled exit removes it all the same.
function leave(el) {
  if (!el?.isConnected || el.hasAttribute('data-leaving')) return;
  if (calm()) {
    el.remove();
    return;
  }
  el.dataset.leaving = '1';
  const exit = el.animate(
    [{ opacity: 1, transform: 'none' }, { opacity: 0, transform: 'translateX(24px)' }],
    { duration: 180, easing: 'cubic-bezier(.4, 0, 1, 1)', fill: 'forwards' },
  );
  exit.finished.then(() => el.remove(), () => el.remove());
}

// The settings pane fades in when another section is chosen, not when its own section redraws
// and not on the first drawing.
{
  let shownSection = '';
  new MutationObserver(() => {
    const pane = $('#set-pane', $('#hk-body'));
    const section = pane?.getAttribute('aria-labelledby') ?? '';
    if (pane && shownSection && section !== shownSection && !calm()) {
      pane.animate(
        [{ opacity: 0, transform: 'translateY(6px)' }, { opacity: 1, transform: 'none' }],
        { duration: 200, easing: 'cubic-bezier(.2, .8, .2, 1)' },
      );
    }
    shownSection = section;
  }).observe($('#hk-body'), { childList: true });
}

// The endless animations stand still while the window is hidden or minimised. Each is paused on
// its own: a style rule over the whole page, switched by an attribute on the root, left WebKit
// without the animations of a view first shown after the window came back.
{
  const endless = () => document.getAnimations().filter((a) => a.effect?.getComputedTiming().iterations === Infinity);
  document.addEventListener('visibilitychange', () => {
    for (const a of endless()) {
      if (document.hidden) a.pause();
      else if (a.playState === 'paused') a.play();
    }
  });
}
