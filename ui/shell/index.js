// The page shell as ui/page.js mounts it: its style sheet, the frame that
// takes the features' slots (rail, views, bounds, expand and collapse), and
// the rail's face provider the features fill. The shell is the host of the
// slots rather than a feature with slots of its own.

import './style.css';

export { mountShell } from './shell.js';
export { setFaceProvider } from './faces.js';
