// The games view in a real browser: the reel of game cards with its coach
// hint, the rail cat's eyes, and the scroll bar that must never cover a card.

import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import path from 'node:path';
import { describe, it } from 'node:test';
import { appVersion, applyBounds, fire, lastBounds, openPage, screenshot, SHOTS, usePage } from './harness.mjs';

const suite = usePage();

/** The page with the games view open: the hidden cat answers a script click. */
async function openGames(options) {
  const { page, errors } = await openPage(suite.browser.context, suite.server.url, options);
  await appVersion(page);
  await applyBounds(page);
  await page.evaluate(() => document.getElementById('cat').click());
  const bounds = await applyBounds(page);
  await page.waitForFunction(() => document.querySelectorAll('#reel .card canvas').length === 9);
  await page.waitForFunction(() => !document.getElementById('play-hint').hidden);
  return { page, errors, bounds };
}

function reelBox(page) {
  return page.evaluate(() => {
    const wrap = document.getElementById('reel-wrap').getBoundingClientRect();
    const reel = document.getElementById('reel');
    return {
      wrap: { left: wrap.left, top: wrap.top, right: wrap.right, bottom: wrap.bottom, width: wrap.width, height: wrap.height },
      scrollTop: reel.scrollTop,
      cards: [...reel.querySelectorAll('.card')].map((c) => {
        const r = c.getBoundingClientRect();
        return { index: Number(c.dataset.index), width: r.width, height: r.height };
      }),
    };
  });
}

describe('games reel', () => {
  it('shows nine game cards in a 234-pixel view beside the rail, with the coach hint', async (t) => {
    const { page, errors, bounds } = await openGames();
    assert.equal(bounds.w, 234 + 6 + 32);
    assert.equal(await page.evaluate(() => document.body.dataset.view), 'games');
    const box = await reelBox(page);
    assert.equal(box.wrap.width, 234);
    assert.equal(box.wrap.height, 234);
    assert.deepEqual(
      box.cards.map((c) => [c.index, c.width, c.height]),
      [0, 1, 2, 3, 4, 5, 6, 7, 8].map((i) => [i, 234, 234]),
    );
    const hint = await page.evaluate(() => {
      const h = document.getElementById('play-hint');
      const r = h.getBoundingClientRect();
      const wrap = document.getElementById('reel-wrap').getBoundingClientRect();
      return { text: h.textContent, left: r.left - wrap.left, top: r.top - wrap.top, events: getComputedStyle(h).pointerEvents };
    });
    assert.deepEqual(hint, { text: '↑ ↓ ← → to play', left: 9, top: 9, events: 'none' });
    // Let the first game draw a few frames, then look at it.
    await page.waitForTimeout(300);
    const file = path.join(SHOTS, 'games-reel.png');
    writeFileSync(file, await screenshot(page));
    t.diagnostic(`screenshot: ${file}`);
    assert.deepEqual(errors, []);
    await page.close();
  });

  it('lets a click 3 px from the right edge reach the card, and snaps scrolling to whole cards', async () => {
    const { page, errors } = await openGames();
    const box = await reelBox(page);
    const x = box.wrap.right - 3;
    const y = box.wrap.top + 117;
    const hit = await page.evaluate(([px, py]) => {
      const el = document.elementFromPoint(px, py);
      const canvas = document.querySelector('#reel .card canvas');
      window.__downs = 0;
      canvas.addEventListener('pointerdown', () => {
        window.__downs += 1;
      });
      return el === canvas;
    }, [x, y]);
    assert.equal(hit, true, 'the first card is under the point, no scroll bar');
    await page.mouse.click(x, y);
    assert.equal(await page.evaluate(() => window.__downs), 1);
    const scrollbar = await page.evaluate(() => {
      const reel = document.getElementById('reel');
      return { offset: reel.offsetWidth - reel.clientWidth, css: getComputedStyle(reel).scrollbarWidth };
    });
    assert.deepEqual(scrollbar, { offset: 0, css: 'none' });

    // A wheel turn of most of a card lands on the next card, never between two.
    await page.mouse.move(box.wrap.left + 100, y);
    await page.mouse.wheel(0, 170);
    await page.waitForFunction(() => document.getElementById('reel').scrollTop === 234);
    assert.deepEqual(errors, []);
    await page.close();
  });

  it('makes no audio context while no game sounds; the tone grid makes one when a cell is played', async () => {
    // Counts the contexts the page makes.
    const init = () => {
      const Real = window.AudioContext;
      window.__audioContexts = 0;
      window.AudioContext = class extends Real {
        constructor(...args) {
          super(...args);
          window.__audioContexts += 1;
        }
      };
    };
    const { page, errors } = await openGames({ init });
    // Every card's game is made and drawn by now, the tone grid's too.
    await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
    assert.equal(await page.evaluate(() => document.querySelectorAll('#reel .card canvas').length), 9);
    assert.equal(await page.evaluate(() => window.__audioContexts), 0);

    // The last card is the tone grid: its second column's bottom cell is off
    // and sounds when played.
    await page.evaluate(() => {
      document.getElementById('reel').scrollTop = 8 * 234;
    });
    const card = await page.evaluate(() => {
      const r = document.querySelector('#reel .card[data-index="8"]').getBoundingClientRect();
      return { left: r.left, top: r.top };
    });
    await page.mouse.click(card.left + 35, card.top + 230);
    assert.equal(await page.evaluate(() => window.__audioContexts), 1);
    assert.deepEqual(errors, []);
    await page.close();
  });

  it('walks the coach hint through its steps and keeps the last one', async () => {
    const { page, errors } = await openGames();
    await page.keyboard.press('ArrowUp');
    await page.waitForFunction(() => document.getElementById('play-hint').textContent === 'Swipe for more games 👇');
    await page.waitForFunction(() => !document.getElementById('play-hint').classList.contains('hide'));
    const box = await reelBox(page);
    await page.mouse.move(box.wrap.left + 100, box.wrap.top + 100);
    await page.mouse.wheel(0, 60);
    await page.waitForFunction(() => document.getElementById('play-hint').hidden);
    assert.equal(await page.evaluate(() => localStorage.getItem('qv-coach-step')), '2');
    await page.reload();
    await page.waitForFunction(() => window.__qvTest.sent('ui-ready').length === 1);
    await appVersion(page);
    await page.evaluate(() => document.getElementById('cat').click());
    await applyBounds(page);
    await page.waitForTimeout(100);
    assert.equal(await page.evaluate(() => document.getElementById('play-hint').hidden), true);
    await page.evaluate(() => localStorage.clear());
    assert.deepEqual(errors, []);
    await page.close();
  });
});

describe('keys', () => {
  it('drops keys pressed while the terminal view shows instead of keeping them for the games', async () => {
    const { page, errors } = await openGames();
    await fire(page, 'qv-expand', { index: -2 });
    await applyBounds(page);
    assert.equal(await page.evaluate(() => document.body.dataset.view), 'terminal');
    await page.evaluate(() => document.activeElement?.blur());
    for (const k of ['ArrowUp', 'ArrowDown', 'Space']) await page.keyboard.press(k);
    assert.equal(await page.evaluate(() => localStorage.getItem('qv-coach-step')), null);
    await page.evaluate(() => document.getElementById('cat').click());
    await applyBounds(page);
    await page.waitForTimeout(700);
    const hint = await page.evaluate(() => {
      const h = document.getElementById('play-hint');
      return [h.textContent, h.hidden, h.classList.contains('hide')];
    });
    assert.deepEqual(hint, ['↑ ↓ ← → to play', false, false]);
    assert.deepEqual(errors, []);
    await page.close();
  });
});

describe('rail cat', () => {
  it('sits in the top slot with its eyes on the picture, following the cursor by at most 1.5 px', async () => {
    const { page, errors } = await openGames();
    await page.waitForFunction(() => document.querySelector('#cat .cat-pupil').style.left !== '');
    const eyes = await page.evaluate(() => {
      const cat = document.getElementById('cat');
      const img = cat.querySelector('img');
      return {
        cat: [cat.offsetWidth, cat.offsetHeight],
        img: [img.offsetLeft, img.offsetTop, img.offsetWidth, img.naturalWidth, img.naturalHeight],
        parts: [...cat.children].slice(1).map((el) => [el.className, parseFloat(el.style.left), parseFloat(el.style.top)]),
      };
    });
    assert.deepEqual(eyes.cat, [32, 38]);
    const [left, top, width, nw, nh] = eyes.img;
    assert.deepEqual([width, nw, nh], [32, 127, 130]);
    const h = (32 * 130) / 127;
    assert.ok(Math.abs(top - (38 - h)) < 1, 'the picture sits at the bottom of the slot');
    const want = [
      [0.2835, 0.3192],
      [0.5551, 0.3154],
    ];
    assert.deepEqual(
      eyes.parts.map(([cls]) => cls),
      ['cat-eyelid', 'cat-pupil', 'cat-eyelid', 'cat-pupil'],
    );
    eyes.parts.forEach(([, x, y], i) => {
      const [fx, fy] = want[Math.floor(i / 2)];
      assert.ok(Math.abs(x - (left + fx * 32)) < 0.01 && Math.abs(y - (top + fy * h)) < 0.3, `part ${i} at the eye centre`);
    });

    // The cursor far away to the right: both pupils move 1.5 px towards it.
    await fire(page, 'qv-cursor', { x: 5000, y: 12 });
    const moved = await page.evaluate(() =>
      [...document.querySelectorAll('#cat .cat-pupil')].map((p) => p.style.transform),
    );
    for (const tr of moved) {
      const m = /translate\(-50%, -50%\) translate\(([-\d.e]+)px, ([-\d.e]+)px\)/.exec(tr);
      assert.ok(m, tr);
      assert.ok(Math.abs(Math.hypot(Number(m[1]), Number(m[2])) - 1.5) < 1e-3);
      assert.ok(Number(m[1]) > 1.49);
    }
    // The cursor right on an eye: the pupil stays centred.
    const centre = await page.evaluate(() => {
      const r = document.getElementById('cat').getBoundingClientRect();
      const p = document.querySelector('#cat .cat-pupil');
      return [r.left + parseFloat(p.style.left), r.top + parseFloat(p.style.top)];
    });
    await fire(page, 'qv-cursor', { x: centre[0], y: centre[1] });
    const still = await page.evaluate(() => document.querySelector('#cat .cat-pupil').style.transform);
    assert.equal(still, 'translate(-50%, -50%) translate(0px, 0px)');
    assert.deepEqual(errors, []);
    await page.close();
  });
});
