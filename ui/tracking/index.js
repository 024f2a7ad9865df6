// The tracker's task rows on the page: this panel's rows go to the terminal
// panel's sessions, the others set the rail's mood and make its activity rows.

import { createTaskTracking } from './tasks.js';

/** The tracking's slots (the contract is at the top of ui/page.js). */
export function plug(page) {
  const tracking = createTaskTracking({
    terminal: page.terminal,
    panelOwner: () => page.shell()?.appFlags().panelOwner ?? null,
    redraw: () => page.shell()?.renderRail(),
  });
  return { name: 'tracking', api: tracking, railActivity: () => tracking.railActivity() };
}
