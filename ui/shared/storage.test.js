import { beforeEach, describe, expect, it } from 'vitest';
import { ASK_FOLDERS_KEY, LAST_COMBO_KEY, readAskFolders, readLastCombo, storeAskFolders, storeLastCombo } from './storage.js';

beforeEach(() => localStorage.clear());

describe('saved folders', () => {
  it('keeps the first six entries that have a path, labelled by their last segment when unnamed', () => {
    const stored = [
      { label: 'API', path: '/src/api' },
      { path: '/src/web/' },
      { label: 'no path' },
      'text',
      null,
      { label: 'empty', path: '' },
      { label: 7, path: '/src/n' },
      ...Array.from({ length: 7 }, (_, i) => ({ path: `/p/${i}` })),
    ];
    localStorage.setItem(ASK_FOLDERS_KEY, JSON.stringify(stored));
    expect(readAskFolders(localStorage)).toEqual([
      { label: 'API', path: '/src/api' },
      { label: 'web', path: '/src/web/' },
      { label: 'n', path: '/src/n' },
      { label: '0', path: '/p/0' },
      { label: '1', path: '/p/1' },
      { label: '2', path: '/p/2' },
    ]);
  });

  it.each([['not json', '{oops'], ['an object', '{"path":"/x"}'], ['a number', '5'], ['null', 'null']])(
    'reads %s as no folders',
    (_label, text) => {
      localStorage.setItem(ASK_FOLDERS_KEY, text);
      expect(readAskFolders(localStorage)).toEqual([]);
    },
  );

  it('writes at most six entries with a path, and survives a storage that refuses', () => {
    storeAskFolders(localStorage, [{ label: 'x', path: '' }, ...Array.from({ length: 8 }, (_, i) => ({ label: `f${i}`, path: `/f/${i}`, icon: 'folder' }))]);
    const saved = JSON.parse(localStorage.getItem(ASK_FOLDERS_KEY));
    expect(saved).toHaveLength(6);
    expect(saved[0]).toEqual({ label: 'f0', path: '/f/0' });
    const refusing = { getItem: () => { throw new Error('denied'); }, setItem: () => { throw new Error('full'); } };
    expect(() => storeAskFolders(refusing, [{ path: '/a' }])).not.toThrow();
    expect(readAskFolders(refusing)).toEqual([]);
    expect(readAskFolders(null)).toEqual([]);
  });
});

describe('last choice', () => {
  it.each([
    ['nothing stored', null, { path: '', cmd: 'claude' }],
    ['unreadable text', 'nope', { path: '', cmd: 'claude' }],
    ['an array', '["/a","codex"]', { path: '', cmd: 'claude' }],
    ['wrong types', '{"path":5,"cmd":null}', { path: '', cmd: 'claude' }],
    ['the shell (empty command) kept', '{"path":"/a","cmd":""}', { path: '/a', cmd: '' }],
    ['a full choice', '{"path":"/a","cmd":"codex"}', { path: '/a', cmd: 'codex' }],
  ])('%s', (_label, text, want) => {
    if (text !== null) localStorage.setItem(LAST_COMBO_KEY, text);
    expect(readLastCombo(localStorage)).toEqual(want);
  });

  it('stores the folder and the command as given', () => {
    storeLastCombo(localStorage, '/src/api', '');
    expect(JSON.parse(localStorage.getItem(LAST_COMBO_KEY))).toEqual({ path: '/src/api', cmd: '' });
    storeLastCombo(localStorage, undefined, 'gemini');
    expect(JSON.parse(localStorage.getItem(LAST_COMBO_KEY))).toEqual({ path: '', cmd: 'gemini' });
  });
});
