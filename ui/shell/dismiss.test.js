import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { dismissOnOutside } from './dismiss.js';

describe('dismissOnOutside', () => {
  let box;
  let inner;
  let outside;
  let armed;
  // Each test's listeners go with it: the document outlives the tests.
  const arm = (...args) => {
    const disarm = dismissOnOutside(...args);
    armed.push(disarm);
    return disarm;
  };
  beforeEach(() => {
    armed = [];
    vi.useFakeTimers();
    box = document.createElement('div');
    inner = document.createElement('button');
    box.append(inner);
    outside = document.createElement('div');
    document.body.append(box, outside);
  });
  afterEach(() => {
    for (const disarm of armed) disarm();
    vi.useRealTimers();
    document.body.replaceChildren();
  });

  const press = (target) => target.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }));
  const escape = () => {
    const key = new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true });
    const heard = vi.fn();
    outside.addEventListener('keydown', heard);
    outside.dispatchEvent(key);
    outside.removeEventListener('keydown', heard);
    return { prevented: key.defaultPrevented, reachedThePage: heard.mock.calls.length === 1 };
  };

  it('hears nothing until the click that opened the popup is over, then closes on a press outside only', () => {
    const dismiss = vi.fn();
    arm(box, dismiss);
    press(outside);
    expect(dismiss).not.toHaveBeenCalled();
    vi.advanceTimersByTime(0);
    press(inner);
    expect(dismiss).not.toHaveBeenCalled();
    press(outside);
    expect(dismiss).toHaveBeenCalledTimes(1);
  });

  it.each([
    ['pass', { prevented: false, reachedThePage: true }],
    ['prevent', { prevented: true, reachedThePage: true }],
    ['stop', { prevented: true, reachedThePage: false }],
  ])('closes on Escape; with escape %j the key event is %j', (mode, seen) => {
    const dismiss = vi.fn();
    arm(box, dismiss, { escape: mode });
    vi.advanceTimersByTime(0);
    outside.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
    expect(dismiss).not.toHaveBeenCalled();
    expect(escape()).toEqual(seen);
    expect(dismiss).toHaveBeenCalledTimes(1);
  });

  it.each([
    ['before it is armed', () => {}],
    ['once armed', () => vi.advanceTimersByTime(0)],
  ])('hears nothing more once disarmed %s', (_when, wait) => {
    const dismiss = vi.fn();
    const disarm = arm(box, dismiss);
    wait();
    disarm();
    vi.advanceTimersByTime(10);
    press(outside);
    expect(escape().reachedThePage).toBe(true);
    expect(dismiss).not.toHaveBeenCalled();
    disarm();
  });
});
