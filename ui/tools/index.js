// Tool connections: the seat menu's "Edit Tools", the tools modal, and the
// seat tool sync (after a toggle, after a new connection, and once per seat
// per page load when the roster's catalogue names it).

import { report } from '../shell/safely.js';
import { createTools } from './tools.js';
import './tools.css';

/** The feature's slots (the contract is at the top of ui/page.js). */
export function plug(page) {
  const tools = createTools({ bridge: page.bridge });
  return {
    name: 'tools',
    api: {
      openToolsModal: tools.openToolsModal,
      closeToolsModal: tools.closeToolsModal,
      syncSeat: tools.syncSeat,
      syncOnce: tools.syncOnce,
    },
    mounted: () => {
      const subs = page.bridge.subscriptions('tools');
      subs.hear('composio-status-result', (payload) => tools.onStatus(payload));
      subs.hear('composio-configs-write-result', (payload) => tools.onConfigsWritten(payload));
      const roster = page.feature('roster');
      if (typeof roster?.onCatalogueItem === 'function') {
        roster.onCatalogueItem((item) => tools.syncOnce(item));
      } else {
        report('tools', 'the roster offers no catalogue items; seats are synced only when their tools change');
      }
      if (typeof roster?.addSeatMenuEntries === 'function') {
        roster.addSeatMenuEntries(() => [
          { label: 'Edit Tools', run: (seat, anchor) => tools.openToolsModal(seat, anchor) },
        ]);
      } else {
        report('tools', 'the roster offers no seat menu entries; "Edit Tools" is not in the seat menu');
      }
    },
  };
}
