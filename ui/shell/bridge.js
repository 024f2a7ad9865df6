// The page's only road to the native back end. The window shell injects
// `window.__QUILLVANE__` before any page script runs; this module wraps it so
// that page code never touches the global directly and tests can swap in a
// transport of their own.

import { report, reported, safely } from './safely.js';

let testTransport = null;

/** Installs a transport with `listen`, `emit`, `invoke` (tests); null restores the global. */
export function setTransport(transport) {
  testTransport = transport ?? null;
}

function transport() {
  if (testTransport) return testTransport;
  const g = typeof window !== 'undefined' ? window.__QUILLVANE__ : undefined;
  return g && typeof g === 'object' ? g : null;
}

function errorText(err) {
  if (typeof err === 'string') return err;
  if (err && typeof err.message === 'string') return err.message;
  return String(err);
}

function call(method, ...args) {
  const t = transport();
  if (!t || typeof t[method] !== 'function') {
    return Promise.reject(new Error('the quillvane bridge is not available'));
  }
  try {
    return Promise.resolve(t[method](...args));
  } catch (err) {
    return Promise.reject(err);
  }
}

/**
 * Registers `cb` for back-end events named `name`; `cb` receives the event
 * object `{event, payload}`. Resolves to a function that removes the listener.
 */
export function listen(name, cb) {
  return call('listen', name, (ev) => cb(ev && typeof ev === 'object' ? ev : { event: name, payload: ev }));
}

/** Sends a page event; resolves once sent. */
export function emit(name, payload) {
  return call('emit', name, payload);
}

/** Page code never waits on or reacts to a failed emit; the console still hears of it. */
export function emitQuietly(name, payload) {
  emit(name, payload).catch(reported(`emit ${name}`));
}

/** Calls a native command; rejects with the error text. */
export function invoke(cmd, args) {
  return call('invoke', cmd, args ?? {}).catch((err) => {
    throw errorText(err);
  });
}

/**
 * A group of back-end listeners that end together. `hear(name, fn)` registers
 * `fn(payload)` for the event `name` and resolves to true once the listener is
 * in place, false when the bridge refused it (reported, never thrown) or the
 * group had already stopped. A handler that throws is reported and does not
 * reach the bridge. After `stop()` no handler runs again, and a registration
 * the bridge completes only later is removed as soon as it completes.
 *
 * @param {string} label   names the owner in console reports
 * @param {object} [o]
 * @param {Function} [o.listen]   the bridge's listen (tests hand in their own)
 */
export function subscriptions(label, { listen: listenFn = listen } = {}) {
  let stopped = false;
  const offs = [];

  function unlisten(name, off) {
    if (typeof off === 'function') safely(`${label}: unlisten ${name}`, off);
  }

  function hear(name, fn) {
    let pending;
    try {
      pending = Promise.resolve(
        listenFn(name, (ev) => {
          if (!stopped) safely(`${label}: ${name}`, () => fn(ev?.payload));
        }),
      );
    } catch (err) {
      pending = Promise.reject(err);
    }
    return pending.then(
      (off) => {
        if (stopped) {
          unlisten(name, off);
          return false;
        }
        offs.push([name, off]);
        return true;
      },
      (err) => {
        report(`${label}: listen ${name}`, err);
        return false;
      },
    );
  }

  function stop() {
    stopped = true;
    for (const [name, off] of offs.splice(0)) unlisten(name, off);
  }

  return { hear, stop, stopped: () => stopped };
}
