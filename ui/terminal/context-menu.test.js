import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { attachContextMenu } from './context-menu.js';

function fakeTerm({ selection = '', mouse = 'none' } = {}) {
  const element = document.createElement('div');
  element.className = 'xterm';
  const t = {
    element,
    selection,
    modes: { mouseTrackingMode: mouse },
    pasted: [],
    focused: 0,
    hasSelection: () => t.selection !== '',
    getSelection: () => t.selection,
    selectAll() {
      t.selection = '<all>';
    },
    paste(text) {
      t.pasted.push(text);
    },
    focus() {
      t.focused += 1;
    },
  };
  return t;
}

let host;
let card;
let send;
// The page hears "clipboard-text" once, whichever terminal asked first.
const heard = new Map();
let undo;

function mount(termOptions, { compose = false } = {}) {
  card = document.createElement('div');
  card.className = 'term-card';
  host = document.createElement('div');
  host.className = compose ? 'term-host term-host-compose' : 'term-host';
  const term = fakeTerm(termOptions);
  host.append(term.element);
  card.append(host);
  document.body.append(card);
  send = vi.fn();
  const hear = (name, fn) => {
    heard.set(name, fn);
    return Promise.resolve(() => {});
  };
  undo = attachContextMenu(term, { host, doc: document, send, hear });
  return term;
}

function rightClick(target, extra = {}) {
  const e = new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 40, clientY: 30, ...extra });
  target.dispatchEvent(e);
  return e;
}

const menu = () => document.querySelector('.term-menu');
const item = (action) => document.querySelector(`.term-menu-item[data-action="${action}"]`);

beforeEach(() => {
  document.body.replaceChildren();
});

afterEach(() => {
  undo?.();
  undo = null;
});

describe('a terminal right-click menu', () => {
  test('offers Copy, Paste and Select All in place of the text field menu', () => {
    const term = mount({ selection: 'ls -l' });
    const e = rightClick(term.element);
    expect(e.defaultPrevented).toBe(true);
    expect([...menu().querySelectorAll('.term-menu-label')].map((l) => l.textContent)).toEqual(['Copy', 'Paste', 'Select All']);
    expect(menu().getAttribute('role')).toBe('menu');
    expect(document.activeElement).toBe(item('copy'));
  });

  test.each([
    ['Copy puts the selection on the clipboard', { selection: 'ls -l' }, 'copy', [['copy-text', { text: 'ls -l', target: 'clipboard' }]], 'ls -l'],
    ['Paste asks for the clipboard', {}, 'paste', [['paste-clipboard', {}]], ''],
    ['Select All selects the whole terminal', {}, 'select-all', [], '<all>'],
  ])('%s', (_name, options, action, sent, selection) => {
    const term = mount(options);
    rightClick(term.element);
    item(action).click();
    expect(send.mock.calls).toEqual(sent);
    expect(term.selection).toBe(selection);
    expect(menu()).toBeNull();
    expect(term.focused).toBe(1);
  });

  test('the clipboard text that comes back is pasted into the terminal that asked', async () => {
    const term = mount({});
    rightClick(term.element);
    item('paste').click();
    heard.get('clipboard-text')({ payload: { text: 'echo hi' } });
    expect(term.pasted).toEqual(['echo hi']);
    // An answer nobody asked for pastes nothing.
    heard.get('clipboard-text')({ payload: { text: 'again' } });
    expect(term.pasted).toEqual(['echo hi']);
  });

  test('Copy is shown but cannot be chosen without a selection', () => {
    const term = mount({});
    rightClick(term.element);
    expect(item('copy').disabled).toBe(true);
    expect(document.activeElement).toBe(item('paste'));
  });

  test.each([
    ['Escape', () => document.activeElement.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true })), 1],
    ['a press elsewhere', () => document.body.dispatchEvent(new Event('pointerdown', { bubbles: true })), 0],
    ['the window losing the keyboard', () => window.dispatchEvent(new Event('blur')), 0],
  ])('%s closes it and does nothing', (_name, act, focused) => {
    const term = mount({ selection: 'x' });
    rightClick(term.element);
    act();
    expect(menu()).toBeNull();
    expect(send).not.toHaveBeenCalled();
    expect(term.focused).toBe(focused);
  });

  test('arrows move between the items that can be chosen, round', () => {
    const term = mount({});
    rightClick(term.element);
    const down = () => document.activeElement.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowDown', bubbles: true }));
    expect(document.activeElement).toBe(item('paste'));
    down();
    expect(document.activeElement).toBe(item('select-all'));
    down();
    expect(document.activeElement).toBe(item('paste'));
  });

  test.each([
    ['a program that follows the mouse keeps the right click', { mouse: 'any' }, {}, false, true],
    ['Shift opens the menu over such a program', { mouse: 'any' }, { shiftKey: true }, true, true],
    ['the compose bar of a draft keeps its own menu', {}, {}, false, false, { compose: true }],
  ])('%s', (_name, options, click, opens, prevented, mountOptions = {}) => {
    const term = mount(options, mountOptions);
    const e = rightClick(term.element, click);
    expect(!!menu()).toBe(opens);
    expect(e.defaultPrevented).toBe(prevented);
  });

  test('a right click beside the terminal in its host keeps the page menu', () => {
    mount({});
    const beside = document.createElement('div');
    host.append(beside);
    const e = rightClick(beside);
    expect(menu()).toBeNull();
    expect(e.defaultPrevented).toBe(false);
  });

  test('the undo removes an open menu and stops listening', () => {
    const term = mount({});
    rightClick(term.element);
    undo();
    undo = null;
    expect(menu()).toBeNull();
    rightClick(term.element);
    expect(menu()).toBeNull();
  });
});
