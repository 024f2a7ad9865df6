// One way for the page to step over a failure it can live with: the step is
// skipped (or gives its fallback), and the console says what failed and where,
// so a fault that hides behind a fallback still leaves a trace.

/** Writes a swallowed failure to the console with the context it happened in. */
export function report(label, err) {
  console.warn(`quillvane: ${label}:`, err);
}

/** Runs `fn`; when it throws, reports the error under `label` and gives `fallback`. */
export function safely(label, fn, fallback = undefined) {
  try {
    return fn();
  } catch (err) {
    report(label, err);
    return fallback;
  }
}

/** A promise rejection handler that reports under `label` and resolves to `fallback`. */
export function reported(label, fallback = undefined) {
  return (err) => {
    report(label, err);
    return fallback;
  };
}
