// The page builds its elements by hand; this is the one helper for the common
// case of a tag with a class and some text. Text always goes in as text: it may
// come from agents, hooks or the user and must never become markup.

/**
 * `el('div', 'qv-row', text)`: a new element with the given class names (a
 * space-separated text; empty for none) and text content (left out when empty
 * or absent). `doc` is the document to create it in.
 */
export function el(tag, className, text, doc = document) {
  const node = doc.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined && text !== null && text !== '') node.textContent = String(text);
  return node;
}
