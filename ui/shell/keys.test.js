import { describe, expect, it } from 'vitest';
import { modifierLabel } from './keys.js';

describe('modifierLabel', () => {
  it.each([
    ['Linux', { platform: 'Linux x86_64' }, 'Ctrl+'],
    ['a Mac', { platform: 'MacIntel' }, '⌘'],
    ['the newer platform report', { userAgentData: { platform: 'macOS' }, platform: '' }, '⌘'],
    ['only a user agent', { platform: '', userAgent: 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15' }, 'Ctrl+'],
    ['nothing known', {}, 'Ctrl+'],
    ['no navigator', null, 'Ctrl+'],
  ])('%s', (_name, nav, label) => {
    expect(modifierLabel(nav)).toBe(label);
  });
});
