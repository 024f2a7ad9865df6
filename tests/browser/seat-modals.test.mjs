// The tools modal and the avatar editor of a seat in chromium: what a person
// sees, the buttons, the keyboard, and the background cut-out of a generated
// picture on a real canvas.

import assert from 'node:assert/strict';
import path from 'node:path';
import { describe, it } from 'node:test';
import { writeFileSync } from 'node:fs';
import { ROOT, SHOTS, fire, openPage, screenshot, sent, setWindowSize, usePage } from './harness.mjs';

const SEAT = { dir: '/home/u/.quillvane/staff/agent-1', name: 'Ada', characterBody: '', avatar: false };
const suite = usePage({ entry: path.join(ROOT, 'tests', 'browser', 'fixtures', 'seat-modals-page.js') });

async function open() {
  const { page, errors } = await openPage(suite.browser.context, suite.server.url);
  await setWindowSize(page, 640, 600);
  return { page, errors };
}

describe('tools modal', () => {
  it('shows the nine apps of the seat with what is connected and switched on', async () => {
    const { page, errors } = await open();
    await page.evaluate((seat) => window.__qvModals.openTools(seat), SEAT);
    const box = await page.locator('.term-tools-modal').boundingBox();
    assert.equal(Math.round(box.width), 360);
    assert.equal(Math.round(box.x + box.width / 2), 290); // centred in the card
    assert.equal(await page.locator('.term-tools-modal button:enabled').count(), 0);
    assert.deepEqual(await sent(page, 'composio-status'), [{ dir: SEAT.dir }]);

    await fire(page, 'composio-status-result', {
      dir: SEAT.dir,
      user_id: 'u1',
      connections: { gmail: { connection_id: 'c1', status: 'ACTIVE' }, notion: { connection_id: 'c2', status: 'ACTIVE' } },
      enabled_tools: ['gmail'],
    });
    assert.deepEqual(await page.locator('.term-tools-row-name').allTextContents(), [
      'Gmail', 'Notion', 'Google Calendar', 'GitHub', 'Slack', 'Linear', 'Reddit', 'ElevenLabs', 'Twitter',
    ]);
    const gmail = page.locator('.term-tools-row[data-app="gmail"]');
    assert.equal(await gmail.locator('.term-tools-row-status').textContent(), 'Connected');
    assert.equal(await gmail.locator('.term-tools-connect').isVisible(), false);
    assert.equal(await gmail.locator('.term-tools-enable').textContent(), 'Enabled');
    assert.match(await gmail.locator('.term-tools-enable').getAttribute('class'), /is-active/);
    const slack = page.locator('.term-tools-row[data-app="slack"]');
    assert.equal(await slack.locator('.term-tools-connect').isEnabled(), true);
    assert.equal(await slack.locator('.term-tools-enable').isDisabled(), true);

    await page.locator('.term-tools-row[data-app="notion"] .term-tools-enable').click();
    assert.equal(await page.locator('.term-tools-row[data-app="notion"] .term-tools-enable').textContent(), 'Enabled');
    await page.waitForFunction(() => window.__qvTest.sent('composio-tools-toggle').length === 1);
    assert.deepEqual(await sent(page, 'composio-tools-toggle'), [{ dir: SEAT.dir, tool: 'notion', enabled: true }]);

    await page.keyboard.press('Escape');
    assert.equal(await page.locator('.term-tools-modal').count(), 0);
    assert.equal(await page.locator('.term-tools-backdrop').count(), 0);
    assert.deepEqual(errors, []);
    await page.close();
  });
});

describe('tools modal look and failures', () => {
  const STATUS = { dir: SEAT.dir, user_id: 'u1', connections: {}, enabled_tools: [] };

  it('has the staff templates picker\'s backdrop and title', async () => {
    const { page, errors } = await open();
    await page.evaluate((seat) => window.__qvModals.openTools(seat), SEAT);
    const looks = await page.evaluate(() => {
      // The picker's own elements, for comparison.
      const card = document.querySelector('.term-card');
      const backdrop = document.createElement('div');
      backdrop.className = 'term-staff-template-backdrop';
      const menu = document.createElement('div');
      menu.className = 'term-staff-template-menu';
      const title = document.createElement('div');
      title.className = 'term-staff-template-title';
      title.textContent = 'Meet your next agent';
      menu.append(title);
      card.append(backdrop, menu);
      const pick = (el, keys) => {
        const cs = getComputedStyle(el);
        return keys.map((k) => cs[k]);
      };
      const bk = ['position', 'top', 'left', 'right', 'bottom', 'zIndex', 'backgroundColor'];
      const tk = ['color', 'fontSize', 'fontWeight', 'fontFamily', 'marginBottom'];
      const out = {
        backdrop: [pick(document.querySelector('.term-tools-backdrop'), bk), pick(backdrop, bk)],
        title: [pick(document.querySelector('.term-tools-title'), tk), pick(title, tk)],
      };
      backdrop.remove();
      menu.remove();
      return out;
    });
    assert.deepEqual(looks.backdrop[0], looks.backdrop[1]);
    assert.deepEqual(looks.title[0], looks.title[1]);
    assert.deepEqual(errors, []);
    await page.close();
  });

  it('a failed Connect keeps the app\'s name and the buttons in place and says why', async (t) => {
    const { page } = await open();
    await page.evaluate((seat) => window.__qvModals.openTools(seat), SEAT);
    await fire(page, 'composio-status-result', STATUS);
    const row = page.locator('.term-tools-row[data-app="googlecalendar"]');
    // Where the button sits in its row (the centred modal itself may move as it grows).
    const place = () => row.evaluate((r) => {
      const b = r.querySelector('.term-tools-connect').getBoundingClientRect();
      const box = r.getBoundingClientRect();
      return [Math.round(b.left - box.left), Math.round(b.top - box.top), Math.round(b.width)];
    });
    const before = await place();
    await row.locator('.term-tools-connect').click();
    // The test server has no tool service: the request is answered 404.
    await page.waitForFunction(() =>
      document.querySelector('.term-tools-row[data-app="googlecalendar"] .term-tools-row-status').textContent.startsWith("Couldn't connect"));
    assert.equal(await row.locator('.term-tools-row-status').textContent(), "Couldn't connect: no tool service here — try again");
    const name = await row.locator('.term-tools-row-name').evaluate((n) => [n.textContent, n.clientWidth >= n.scrollWidth, n.getBoundingClientRect().width > 0]);
    assert.deepEqual(name, ['Google Calendar', true, true]);
    assert.deepEqual(await place(), before);
    const file = path.join(SHOTS, 'tools-connect-failed.png');
    writeFileSync(file, await screenshot(page));
    t.diagnostic(`screenshot: ${file}`);
    await page.close();
  });
});

describe('avatar editor', () => {
  it('offers thirteen drawn styles and turns a keyed picture into a cut-out 512 × 512 portrait', async () => {
    const { page, errors } = await open();
    // The avatar service answers with a magenta-keyed picture: a green disc.
    await page.evaluate(() => {
      const c = document.createElement('canvas');
      c.width = 300;
      c.height = 200;
      const g = c.getContext('2d');
      g.fillStyle = '#ff00ff';
      g.fillRect(0, 0, 300, 200);
      g.fillStyle = '#10c020';
      g.beginPath();
      g.arc(150, 100, 60, 0, Math.PI * 2);
      g.fill();
      const base64 = c.toDataURL('image/png').split(',')[1];
      window.__qvRequests = [];
      window.fetch = async (url, init) => {
        window.__qvRequests.push({ url, body: JSON.parse(init.body) });
        return new Response(JSON.stringify({ base64, mediaType: 'image/png' }), { status: 200 });
      };
    });
    await page.evaluate((seat) => window.__qvModals.openAvatar(seat), SEAT);
    assert.equal(await page.locator('.term-avatar-modal-title').textContent(), 'Edit Avatar — Ada');
    assert.equal(await page.locator('.term-avatar-style').count(), 13);
    await page.waitForFunction(() =>
      [...document.querySelectorAll('.term-avatar-swatch')].every((img) => img.complete && img.naturalWidth === 128));
    assert.equal(await page.locator('.term-avatar-style.is-on').getAttribute('title'), 'Flat Vector');
    assert.equal(await page.locator('.term-avatar-modal-generate').isDisabled(), true);

    await page.locator('.term-avatar-textarea').fill('a friendly robot');
    await page.locator('.term-avatar-style[data-style="doodle"]').click();
    assert.equal(await page.locator('.term-avatar-style.is-on').getAttribute('title'), 'Doodle');
    await page.locator('.term-avatar-modal-generate').click();
    await page.locator('.term-avatar-modal-preview').waitFor();
    const requests = await page.evaluate(() => window.__qvRequests);
    assert.equal(requests[0].url, '/api/generate-avatar');
    assert.equal(requests[0].body.style.id, 'doodle');
    assert.equal(requests[0].body.chromaKey.name, 'magenta');

    await page.locator('.term-avatar-modal-save').click();
    await page.waitForFunction(() => window.__qvTest.sent('seat-avatar-save').length === 1);
    const [save] = await sent(page, 'seat-avatar-save');
    assert.equal(save.dir, SEAT.dir);
    const pixels = await page.evaluate(async (b64) => {
      const img = new Image();
      img.src = `data:image/png;base64,${b64}`;
      await img.decode();
      const c = document.createElement('canvas');
      c.width = img.naturalWidth;
      c.height = img.naturalHeight;
      const g = c.getContext('2d');
      g.drawImage(img, 0, 0);
      const at = (x, y) => [...g.getImageData(x, y, 1, 1).data];
      return { w: c.width, h: c.height, corner: at(5, 5), edge: at(500, 256), centre: at(256, 256) };
    }, save.base64);
    assert.equal(pixels.w, 512);
    assert.equal(pixels.h, 512);
    assert.equal(pixels.corner[3], 0);
    assert.equal(pixels.edge[3], 0);
    assert.equal(pixels.centre[3], 255);
    assert.ok(pixels.centre[1] > 150 && pixels.centre[0] < 60, `centre ${pixels.centre}`);

    await fire(page, 'seat-avatar-save-result', { dir: SEAT.dir, ok: true });
    assert.equal(await page.locator('.term-avatar-modal').count(), 0);
    assert.equal((await page.evaluate(() => window.__qvModals.saved)).length, 1);
    assert.deepEqual(errors, []);
    await page.close();
  });

  it('refuses a large attachment and keeps Generate as it was', async () => {
    const { page } = await open();
    await page.evaluate((seat) => window.__qvModals.openAvatar(seat), SEAT);
    await page.locator('.term-avatar-file').setInputFiles({
      name: 'big.png',
      mimeType: 'image/png',
      buffer: Buffer.alloc(9 * 1024 * 1024),
    });
    assert.equal(await page.locator('.term-avatar-ref-error').textContent(), 'Attachments must be under 8MB.');
    assert.equal(await page.locator('.term-avatar-ref-error').isVisible(), true);
    assert.equal(await page.locator('.term-avatar-modal-generate').isDisabled(), true);
    await page.locator('.term-avatar-file').setInputFiles({ name: 'ref.png', mimeType: 'image/png', buffer: Buffer.from('png!') });
    await page.locator('.term-avatar-ref-chip').waitFor();
    assert.equal(await page.locator('.term-avatar-ref-chip').textContent(), '🖼 ref.png ✕');
    assert.equal(await page.locator('.term-avatar-modal-generate').isEnabled(), true);
    await page.close();
  });
});
