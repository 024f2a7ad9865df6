// A button that opens a dialog takes its tooltip (its `title`) away while
// the dialog is up: the web view shows a title again whenever the pointer
// moves over what is left of the button, and the tooltip would then sit
// over the dialog it opened (its heading, most often). The button keeps its
// accessible name (`aria-label`).

/**
 * Removes the element's `title` and returns the function that puts it back
 * (once; a title set meanwhile is kept). Without a title there is nothing to
 * take away and the function does nothing.
 */
export function hideTooltip(node) {
  const title = node?.getAttribute?.('title');
  if (title === null || title === undefined) return () => {};
  node.removeAttribute('title');
  let done = false;
  return () => {
    if (done) return;
    done = true;
    if (!node.hasAttribute('title')) node.setAttribute('title', title);
  };
}
