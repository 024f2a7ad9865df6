// The update action in the built page in a real browser: "update-ready"
// makes the rail offer it, its click asks the back end to apply the update,
// and the page served by the product web host offers a reload when it sees a
// newer build of itself.

import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { before, describe, it } from 'node:test';
import { appVersion, applyBounds, fire, openPage, sent, usePage } from './harness.mjs';

const suite = usePage();

async function until(fn, ms = 10000) {
  const end = Date.now() + ms;
  while (!fn()) {
    if (Date.now() > end) throw new Error('timed out');
    await new Promise((r) => setTimeout(r, 20));
  }
}

function firstRow(page) {
  return page.evaluate(() => {
    const row = document.getElementById('rail-dots').children[0];
    if (!row) return null;
    const svg = row.querySelector('svg');
    const icon = svg ? getComputedStyle(svg) : null;
    return {
      className: row.className,
      tag: row.tagName,
      railKey: row.dataset.railKey,
      name: row.dataset.name,
      detail: row.dataset.detail,
      label: row.getAttribute('aria-label'),
      paths: svg ? [...svg.querySelectorAll('path')].map((p) => p.getAttribute('d')) : [],
      iconHidden: svg?.getAttribute('aria-hidden'),
      iconBackground: icon?.backgroundColor,
      iconWidth: icon?.width,
    };
  });
}

describe('the restart action', () => {
  it('appears at the top of the rail on "update-ready" and sends "apply-update" when clicked', async () => {
    const { page, errors } = await openPage(suite.browser.context, suite.server.url);
    const requests = [];
    page.on('request', (r) => requests.push(r.url()));
    await appVersion(page);
    await applyBounds(page);
    const before = await firstRow(page);
    assert.notEqual(before?.railKey, 'action:Update');

    await fire(page, 'update-ready', { version: '0.3.0' });
    await page.waitForFunction(() => document.querySelector('#rail-dots > .rail-action') !== null);
    const row = await firstRow(page);
    assert.deepEqual(row, {
      className: 'rail-dot rail-action',
      tag: 'BUTTON',
      railKey: 'action:Update',
      name: 'Update',
      detail: 'v0.3.0 \u00b7 restart',
      label: 'Restart to update to 0.3.0',
      paths: ['M21 4.5v5h-5', 'M20.2 14.5A8.5 8.5 0 1 1 19 7.1L21 9.5'],
      iconHidden: 'true',
      iconBackground: 'rgb(159, 209, 160)',
      iconWidth: '18px',
    });
    // The action row does not expand the panel; the rows below it moved down by one.
    const rows = (await sent(page, 'rail-expand-row')).at(-1);
    assert.ok(!rows.indices.includes(0), JSON.stringify(rows));
    assert.equal(rows.indices[0], 1);

    // Its hover strip names it.
    await fire(page, 'qv-rail-hover', { index: 0 });
    await page.waitForFunction(() => !document.getElementById('rail-strip').hidden);
    const strip = await page.evaluate(() =>
      [...document.getElementById('rail-strip').children].map((c) => c.textContent),
    );
    assert.deepEqual(strip, ['Update', '/', 'v0.3.0 \u00b7 restart']);

    await page.click('#rail-dots > .rail-action');
    assert.deepEqual(await sent(page, 'apply-update'), [{}]);
    // The page served over plain http never looks for a newer build.
    const before2 = requests.length;
    await fire(page, 'popover-shown', null);
    await page.evaluate(() => new Promise((r) => setTimeout(r, 50)));
    assert.equal(requests.length, before2);
    assert.deepEqual(errors, []);
    await page.close();
  });
});

describe('the reload action of the remote page', () => {
  it('appears when the host serves another build and reloads the page', async () => {
    const html = await readFile(path.join(suite.dist, 'index.html'), 'utf8');
    const newer = html.replace(/assets\/index-[^"']*\.js/, 'assets/index-NEWER0.js');
    assert.notEqual(newer, html);
    let pageLoads = 0;
    let answerNewer = false;
    const context = suite.browser.context;
    await context.route('https://quillvane.app/**', async (route) => {
      const url = new URL(route.request().url());
      if (url.pathname === '/app/') {
        pageLoads += 1;
        return route.fulfill({ contentType: 'text/html', body: answerNewer ? newer : html });
      }
      if (url.pathname.startsWith('/app/assets/')) {
        try {
          const body = await readFile(path.join(suite.dist, url.pathname.slice('/app/'.length)));
          const type = url.pathname.endsWith('.js') ? 'text/javascript' : 'text/css';
          return route.fulfill({ contentType: type, body });
        } catch {
          return route.fulfill({ status: 404, body: 'not found' });
        }
      }
      return route.fulfill({ status: 404, body: 'not found' });
    });
    try {
      const { page, errors } = await openPage(context, 'https://quillvane.app/app/');
      await appVersion(page);
      await applyBounds(page);

      // The same build: nothing to offer.
      await fire(page, 'popover-shown', null);
      await until(() => pageLoads === 2);
      await page.evaluate(() => new Promise((r) => setTimeout(r, 50)));
      assert.equal(await page.evaluate(() => document.querySelector('.rail-action')), null);

      answerNewer = true;
      await fire(page, 'popover-shown', null);
      await page.waitForFunction(() => document.querySelector('#rail-dots > .rail-action') !== null);
      const row = await firstRow(page);
      assert.equal(row.detail, 'new version \u00b7 reload');
      assert.equal(row.label, 'Reload for the latest version');

      answerNewer = false;
      await page.evaluate(() => {
        window.__beforeReload = true;
      });
      await Promise.all([page.waitForEvent('load'), page.click('#rail-dots > .rail-action')]);
      await page.waitForFunction(() => window.__qvTest?.sent('ui-ready').length === 1);
      assert.equal(await page.evaluate(() => window.__beforeReload ?? false), false);
      assert.deepEqual(errors, []);
      await page.close();
    } finally {
      await context.unroute('https://quillvane.app/**');
    }
  });
});
