import { describe, expect, it } from 'vitest';
import { hideTooltip } from './tooltip.js';

function button(title) {
  const b = document.createElement('button');
  if (title !== undefined) b.title = title;
  b.setAttribute('aria-label', 'New agent');
  return b;
}

describe('hideTooltip', () => {
  it('takes the title away, keeps the accessible name, and puts the title back once', () => {
    const b = button('New agent');
    const restore = hideTooltip(b);
    expect(b.hasAttribute('title')).toBe(false);
    expect(b.getAttribute('aria-label')).toBe('New agent');
    restore();
    expect(b.title).toBe('New agent');
    b.title = 'Creating…';
    restore();
    expect(b.title).toBe('Creating…');
  });

  it('keeps a title set while it was away', () => {
    const b = button('New agent');
    const restore = hideTooltip(b);
    b.title = 'Creating…';
    restore();
    expect(b.title).toBe('Creating…');
  });

  it.each([
    ['no title', button()],
    ['no element', null],
  ])('does nothing for %s', (_label, node) => {
    const restore = hideTooltip(node);
    expect(() => restore()).not.toThrow();
    if (node) expect(node.hasAttribute('title')).toBe(false);
  });
});
