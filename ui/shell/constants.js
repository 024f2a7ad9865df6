// Panel geometry in logical (CSS) pixels. The rail's vertical layout must match
// the back end's hover watch, which maps the cursor to zones with the same numbers.

export const RAIL_WIDTH = 32;
export const VIEW_GAP = 6;
export const COLLAPSED_WIDTH = RAIL_WIDTH + 2;
export const LABELLED_WIDTH = 256;
export const HEADER_HEIGHT = 40;

export const TERM_DEFAULT_W = 580;
export const TERM_DEFAULT_H = 520;
export const TERM_MIN_W = 380;
export const TERM_MIN_H = 280;
export const TERM_MAX_W_UNKNOWN = 1400;
export const TERM_MAX_H_UNKNOWN = 1200;

export const GAMES_CARD = 234;
export const DEFAULT_OFFSET = 64;

export const BOUNDS_WAIT_MS = 250;
export const DRAG_DEAD_ZONE = 3;
export const PICKER_GRACE_MS = 900;
export const HOVER_ACTIVATION_MS = 60;
export const STRIP_SHOW_MS = 55;
export const STRIP_HIDE_MS = 260;

// Rail zones, from the rail's top edge.
export const RAIL_TOP_SLOT = 40; // 0..40: the cat's slot (2 px padding + 38 px cat)
export const RAIL_GRIP_TOP = 40;
export const RAIL_GRIP_HEIGHT = 14;
export const RAIL_ROWS_TOP = 54;
export const RAIL_ROW_HEIGHT = 28;
export const RAIL_MIN_HEIGHT = 28;

// Hover indices shared with the back end's hover watch.
export const HOVER_NONE = -1;
export const HOVER_TOP_SLOT = -2;
export const HOVER_GRIP = -3;

export const VIEW_TERMINAL = 'terminal';
export const VIEW_GAMES = 'games';
