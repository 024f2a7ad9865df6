// Avatars: the seat menu's "Edit Avatar" and the avatar editor.

import { report } from '../shell/safely.js';
import { createAvatarEditor } from './editor.js';
import './avatar.css';

/** The feature's slots (the contract is at the top of ui/page.js). */
export function plug(page) {
  const editor = createAvatarEditor({
    bridge: page.bridge,
    webHost: page.webHost,
    // The roster keeps the seats' portraits: it caches the new one and
    // redraws every view of the seat.
    onSaved: (seat, dataUrl) => page.feature('roster')?.setSeatAvatar?.(seat.dir, dataUrl),
  });
  return {
    name: 'avatar',
    api: { openAvatarEditor: editor.openAvatarEditor, closeAvatarEditor: editor.closeAvatarEditor },
    mounted: () => {
      const roster = page.feature('roster');
      if (typeof roster?.addSeatMenuEntries === 'function') {
        roster.addSeatMenuEntries(() => [
          { label: 'Edit Avatar', run: (seat, anchor) => editor.openAvatarEditor(seat, anchor) },
        ]);
      } else {
        report('avatar', 'the roster offers no seat menu entries; "Edit Avatar" is not in the seat menu');
      }
    },
  };
}
