import { describe, expect, it, vi } from 'vitest';
import { el } from './dom.js';
import { safely } from './safely.js';

describe('safely', () => {
  it('gives the result, or reports the error with its label and gives the fallback', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    expect(safely('fit', () => 3, 0)).toBe(3);
    expect(warn).not.toHaveBeenCalled();
    const err = new Error('no size');
    expect(safely('fit', () => {
      throw err;
    }, false)).toBe(false);
    expect(warn).toHaveBeenCalledWith('quillvane: fit:', err);
  });
});

describe('el', () => {
  it('puts outside text in as text, never as markup', () => {
    const node = el('span', 'detail sep', '<img src=x onerror=alert(1)>');
    expect(node.tagName).toBe('SPAN');
    expect([...node.classList]).toEqual(['detail', 'sep']);
    expect(node.textContent).toBe('<img src=x onerror=alert(1)>');
    expect(node.children).toHaveLength(0);
  });
});
