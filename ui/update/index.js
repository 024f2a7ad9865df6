// The self-update on the page: the rail's "Update" action once the back end
// has staged an update, or once the remote page finds a newer build of itself.

import { createUpdate } from './update.js';

/** The update's slots (the contract is at the top of ui/page.js). */
export function plug(page) {
  const update = createUpdate({ redraw: () => page.shell()?.renderRail() });
  return { name: 'update', api: update, railActions: () => update.actions() };
}
