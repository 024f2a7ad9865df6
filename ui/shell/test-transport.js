// An in-memory bridge transport for page tests: records what the page sends
// and lets a test fire back-end events at it.

export function createTestTransport({ commands = {} } = {}) {
  const listeners = new Map();
  const emitted = [];
  const invoked = [];
  return {
    emitted,
    invoked,
    listen(name, cb) {
      if (!listeners.has(name)) listeners.set(name, new Set());
      listeners.get(name).add(cb);
      return Promise.resolve(() => listeners.get(name)?.delete(cb));
    },
    emit(name, payload) {
      emitted.push({ name, payload: payload === undefined ? undefined : structuredClone(payload) });
      return Promise.resolve();
    },
    invoke(cmd, args) {
      invoked.push({ cmd, args });
      const body = commands[cmd];
      if (!body) return Promise.reject(`unknown command ${cmd}`);
      try {
        return Promise.resolve(body(args));
      } catch (err) {
        return Promise.reject(err);
      }
    },
    /** Delivers a back-end event to the page's listeners. */
    fire(name, payload) {
      for (const cb of [...(listeners.get(name) ?? [])]) cb({ event: name, payload });
    },
    listening(name) {
      return (listeners.get(name)?.size ?? 0) > 0;
    },
    /** The payloads of every emit named `name`, oldest first. */
    sent(name) {
      return emitted.filter((e) => e.name === name).map((e) => e.payload);
    },
  };
}
