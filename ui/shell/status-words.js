// The words the page uses for a session's or a task's state, in one place.
// The two tables differ on purpose: a terminal session's own detail says
// "waiting on you", a tracker row says "waiting for you".
//
// SESSION_WORDS: the terminal panel's header and tabs, the "qv-term-sessions"
//   detail and the rail's session rows (ui/terminal/sessions.js, ui/terminal/helpers.js,
//   ui/shell/rail.js).
// TASK_ROW_WORDS: the status text of a tracker row, which the terminal panel
//   shows as a tracked session's detail and the rail as an activity row's detail
//   (ui/tracking/tasks.js).

export const SESSION_WORDS = Object.freeze({
  working: 'running',
  waiting: 'waiting on you',
  /** A session with neither detail nor state. */
  none: 'ready',
  done: 'done',
  failed: 'failed',
});

export const TASK_ROW_WORDS = Object.freeze({
  waiting: 'waiting for you',
  compacting: 'compacting…',
  /** Follows an agent's own detail while it works. */
  ongoing: '…',
  agentWorking: 'working…',
  shellWorking: 'working',
  idle: 'idle',
  done: 'done',
  failed: 'failed',
  /** Followed by a blank and the duration. */
  shellDone: '✓',
  shellFailed: '✕',
});
