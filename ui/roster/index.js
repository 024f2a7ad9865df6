// The roster on the page. For now it gives the rail the emoji face of a
// character (a staff seat or an OpenClaw agent running in a session); the
// seats, the catalogue, the seat apps and avatars plug in here as they come.

import { faceElement } from './faces.js';

/** The roster's slots (the contract is at the top of ui/page.js). */
export function plug() {
  return {
    name: 'roster',
    faces: { character: (name, face) => faceElement(name, 'rail-face-emoji', face) },
  };
}
