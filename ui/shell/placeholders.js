// What the shell mounts while a view has no controller of its own: a hidden
// rail cat that keeps the top slot's size, and controllers that do nothing.

const GAME_KEYS = new Set(['ArrowLeft', 'ArrowRight', 'ArrowUp', 'ArrowDown', ' ']);

export function noopController() {
  return { pause() {}, resume() {} };
}

/** Stands in for the games reel: the cat's slot and the reel's key contract. */
export function createPlaceholderGames({ doc }) {
  const catEl = doc.createElement('div');
  catEl.id = 'cat';
  catEl.dataset.mood = 'idle';
  return {
    catEl,
    pause() {},
    resume() {},
    // The games own the arrows and space, as the reel does.
    onKey(e) {
      if (GAME_KEYS.has(e.key)) e.preventDefault();
    },
    setMood(mood) {
      catEl.dataset.mood = String(mood);
    },
  };
}
