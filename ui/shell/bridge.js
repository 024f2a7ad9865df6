// The page's only road to the native back end. The window shell injects
// `window.__QUILLVANE__` before any page script runs; this module wraps it so
// that page code never touches the global directly and tests can swap in a
// transport of their own.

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

/** Page code never waits on or reacts to a failed emit. */
export function emitQuietly(name, payload) {
  emit(name, payload).catch(() => {});
}

/** Calls a native command; rejects with the error text. */
export function invoke(cmd, args) {
  return call('invoke', cmd, args ?? {}).catch((err) => {
    throw errorText(err);
  });
}
