import { describe, expect, test, vi } from 'vitest';
import { attachSelectionKeys, createPasteReceiver } from './selection.js';

function fakeTerm(selection = '') {
  const t = {
    selection,
    keyHandler: null,
    selectionListeners: [],
    attachCustomKeyEventHandler(fn) {
      t.keyHandler = fn;
    },
    hasSelection: () => t.selection !== '',
    getSelection: () => t.selection,
    onSelectionChange(fn) {
      t.selectionListeners.push(fn);
      return { dispose: () => (t.selectionListeners = t.selectionListeners.filter((f) => f !== fn)) };
    },
    pasted: [],
    paste(text) {
      t.pasted.push(text);
    },
    modes: { mouseTrackingMode: 'none' },
    select(text) {
      t.selection = text;
      for (const fn of t.selectionListeners) fn();
    },
  };
  return t;
}

const key = (over) => ({ type: 'keydown', key: 'c', code: 'KeyC', ctrlKey: false, shiftKey: false, altKey: false, metaKey: false, preventDefault: vi.fn(), ...over });

describe('terminal selection keys', () => {
  test.each([
    ['Ctrl+Shift+C with a selection copies it and sends nothing to the terminal', 'ls -l', key({ ctrlKey: true, shiftKey: true, key: 'C' }), false, [['copy-text', { text: 'ls -l', target: 'clipboard' }]]],
    ['Ctrl+Shift+C without a selection is swallowed', '', key({ ctrlKey: true, shiftKey: true }), false, []],
    ['Ctrl+C stays the interrupt', 'ls -l', key({ ctrlKey: true }), true, []],
    ['Ctrl+Alt+Shift+C is not the copy key', 'ls', key({ ctrlKey: true, shiftKey: true, altKey: true }), true, []],
    ['a key release passes', 'ls', key({ type: 'keyup', ctrlKey: true, shiftKey: true }), true, []],
  ])('%s', (_, selection, event, passes, sent) => {
    const term = fakeTerm(selection);
    const send = vi.fn();
    attachSelectionKeys(term, { send });
    expect(term.keyHandler(event)).toBe(passes);
    expect(send.mock.calls).toEqual(sent);
  });

  test('a selection is offered as the primary selection once it rests, once; an undo stops it', () => {
    vi.useFakeTimers();
    try {
      const term = fakeTerm();
      const send = vi.fn();
      const undo = attachSelectionKeys(term, { send, timers: globalThis });
      term.select('e');
      term.select('ec');
      term.select('echo');
      vi.advanceTimersByTime(500);
      expect(send.mock.calls).toEqual([['copy-text', { text: 'echo', target: 'primary' }]]);
      // Reported again as the screen scrolls: not offered again.
      term.select('echo');
      vi.advanceTimersByTime(500);
      term.select('');
      vi.advanceTimersByTime(500);
      expect(send).toHaveBeenCalledTimes(1);
      // Selected anew after being cleared: offered again.
      term.select('echo');
      vi.advanceTimersByTime(500);
      expect(send).toHaveBeenCalledTimes(2);
      term.select('again');
      undo();
      vi.advanceTimersByTime(500);
      expect(send).toHaveBeenCalledTimes(2);
    } finally {
      vi.useRealTimers();
    }
  });

  test('a middle click asks for the primary selection and pastes its answer, unless the program takes the mouse', async () => {
    const host = new EventTarget();
    const term = fakeTerm();
    const send = vi.fn();
    let deliver = null;
    const hear = vi.fn((name, cb) => {
      deliver = cb;
      return Promise.resolve(() => {});
    });
    attachSelectionKeys(term, { host, send, hear });
    const middle = () => {
      const e = new Event('mouseup', { cancelable: true });
      e.button = 1;
      host.dispatchEvent(e);
      return e;
    };
    expect(middle().defaultPrevented).toBe(true);
    expect(send.mock.calls).toEqual([['paste-primary', {}]]);
    deliver({ payload: { text: 'from elsewhere' } });
    // One answer, one paste.
    deliver({ payload: { text: 'again' } });
    expect(term.pasted).toEqual(['from elsewhere']);

    term.modes.mouseTrackingMode = 'vt200';
    expect(middle().defaultPrevented).toBe(true);
    expect(send).toHaveBeenCalledTimes(1);
  });
});

describe('a paste whose answer cannot be heard', () => {
  test.each([
    ['refuses', () => Promise.reject(new Error('bridge closed'))],
    ['throws', () => {
      throw new Error('no bridge');
    }],
  ])('is reported when listening %s, and the next paste listens again', async (_n, failing) => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    try {
      const receiver = createPasteReceiver('clipboard-text');
      const term = fakeTerm();
      const hear = vi.fn(failing);
      receiver.ask(term, hear);
      await Promise.resolve();
      await Promise.resolve();
      expect(warn.mock.calls.map((c) => c[0])).toEqual(['quillvane: terminal: hear clipboard-text, so a paste is lost:']);
      let deliver = null;
      const working = vi.fn((name, cb) => {
        deliver = cb;
        return Promise.resolve(() => {});
      });
      receiver.ask(term, working);
      receiver.ask(term, working);
      expect(working).toHaveBeenCalledTimes(1);
      deliver({ payload: { text: 'pasted' } });
      expect(term.pasted).toEqual(['pasted']);
      expect(warn).toHaveBeenCalledTimes(1);
    } finally {
      warn.mockRestore();
    }
  });
});
