// The project board on the page: the selected staff seat's to-do list from
// Tasks.json in its working folder, shown below the compose bar. The board's
// interface object goes to the terminal panel; the frame in the compose bar
// is the composeBoard slot.

import { createBoard } from './ops.js';
import { composeBoard } from './frame.js';
import './board.css';

/** The board's slots (the contract is at the top of ui/page.js). */
export function plug(page) {
  const board = createBoard({
    emit: page.bridge.emit,
    listen: page.bridge.listen,
    enabled: () => page.shell()?.appFlags?.().board === true,
  });
  const roster = () => page.feature('roster');
  /** The frames of the compose bars that are open now, with their bars. */
  const frames = new Set();

  function composeSlot(bar, given) {
    const frame = composeBoard(bar, given ?? board, {
      // This bar's own seat: a draft that is not the active one keeps its list.
      seat: () => roster()?.selectedSeat?.(bar) ?? null,
      onSeatChange: (fn) => roster()?.onSeatChange?.(fn),
      closeOverlays: () => page.feature('tools')?.closeToolsModal?.(),
    });
    const entry = { bar, frame };
    frames.add(entry);
    return {
      ...frame,
      dispose() {
        frames.delete(entry);
        frame.dispose();
      },
    };
  }

  return {
    name: 'board',
    board,
    terminalSlots: { composeBoard: composeSlot },
    mounted() {
      // The board turns on when "app-version" says so, which may come after
      // a compose bar was built: that bar then shows its button and its list.
      const subs = page.bridge.subscriptions('board: app flags');
      subs.hear('app-version', () => {
        setTimeout(() => {
          for (const { bar, frame } of frames) {
            bar.render?.();
            frame.render();
          }
        }, 0);
      });
    },
  };
}
