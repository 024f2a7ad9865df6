#!/usr/bin/env node
// Draws the avatar editor's style thumbnails: the face of an orange tabby
// kitten in each of the thirteen styles, 128 × 128 with a transparent
// background, into ui/assets/style-thumbs/<style id>.png. The drawing runs on
// a canvas in Debian's chromium (through playwright-core); run it again after
// changing a style's look:
//
//   node tools/draw-style-thumbs.mjs

import { mkdir, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const OUT = path.join(ROOT, 'ui', 'assets', 'style-thumbs');
const IDS = [
  '3d-character', 'pixel-art', 'memoji', 'ghibli', 'doodle', 'flat-vector', 'sticker',
  'clay', 'plush', '3d-toy', 'watercolor', 'low-poly', 'retro-mascot',
];

// Runs in the page: draws one style and answers the PNG's data URL.
function draw(id) {
  const S = 128;
  const canvas = document.createElement('canvas');
  canvas.width = S;
  canvas.height = S;
  const ctx = canvas.getContext('2d');
  let seed = 7;
  const rand = () => ((seed = (seed * 16807) % 2147483647) / 2147483647);

  const ORANGE = '#f29a3e';
  const STRIPE = '#c2611f';
  const MUZZLE = '#fff1dc';
  const EAR_IN = '#f7b8b0';
  const cx = 64;
  const cy = 72;

  const head = (c, grow = 0, wobble = 0) => {
    c.beginPath();
    for (let i = 0; i <= 64; i += 1) {
      const a = (i / 64) * Math.PI * 2;
      const w = wobble ? (rand() - 0.5) * wobble : 0;
      const x = cx + Math.cos(a) * (44 + grow + w);
      const y = cy + Math.sin(a) * (37 + grow + w) * (Math.sin(a) > 0 ? 1 : 0.95);
      if (i === 0) c.moveTo(x, y);
      else c.lineTo(x, y);
    }
    c.closePath();
  };
  const ear = (c, side, grow = 0) => {
    const s = side;
    c.beginPath();
    c.moveTo(cx + s * (22 - grow), 44 + grow);
    c.lineTo(cx + s * (38 + grow * 0.4), 12 - grow);
    c.lineTo(cx + s * (46 + grow), 54);
    c.closePath();
  };
  const earInner = (c, side) => {
    const s = side;
    c.beginPath();
    c.moveTo(cx + s * 28, 43);
    c.lineTo(cx + s * 37, 22);
    c.lineTo(cx + s * 42, 47);
    c.closePath();
  };
  const muzzle = (c) => {
    c.beginPath();
    c.ellipse(cx - 9, 90, 13, 10, 0, 0, Math.PI * 2);
    c.ellipse(cx + 9, 90, 13, 10, 0, 0, Math.PI * 2);
  };
  const stripes = (c) => {
    c.beginPath();
    for (const dx of [-9, 0, 9]) {
      c.moveTo(cx + dx, 36);
      c.quadraticCurveTo(cx + dx * 1.1, 44, cx + dx * 0.8, 52);
    }
    c.moveTo(cx - 43, 68);
    c.lineTo(cx - 32, 70);
    c.moveTo(cx - 42, 78);
    c.lineTo(cx - 31, 78);
    c.moveTo(cx + 43, 68);
    c.lineTo(cx + 32, 70);
    c.moveTo(cx + 42, 78);
    c.lineTo(cx + 31, 78);
  };
  const nose = (c) => {
    c.beginPath();
    c.moveTo(cx - 5, 83);
    c.lineTo(cx + 5, 83);
    c.lineTo(cx, 89);
    c.closePath();
  };
  const mouth = (c) => {
    c.beginPath();
    c.moveTo(cx, 89);
    c.quadraticCurveTo(cx - 3, 96, cx - 8, 94);
    c.moveTo(cx, 89);
    c.quadraticCurveTo(cx + 3, 96, cx + 8, 94);
  };
  const whiskers = (c) => {
    c.beginPath();
    for (const s of [-1, 1]) {
      c.moveTo(cx + s * 20, 88);
      c.lineTo(cx + s * 52, 84);
      c.moveTo(cx + s * 20, 92);
      c.lineTo(cx + s * 52, 94);
    }
  };
  const eyes = (c, r, colour, shine = true, pupil = '#2a1a10') => {
    for (const s of [-1, 1]) {
      c.beginPath();
      c.ellipse(cx + s * 17, 70, r, r * 1.1, 0, 0, Math.PI * 2);
      c.fillStyle = colour;
      c.fill();
      c.beginPath();
      c.ellipse(cx + s * 17, 71, r * 0.55, r * 0.8, 0, 0, Math.PI * 2);
      c.fillStyle = pupil;
      c.fill();
      if (shine) {
        c.beginPath();
        c.arc(cx + s * 17 - r * 0.3, 70 - r * 0.45, r * 0.28, 0, Math.PI * 2);
        c.fillStyle = '#ffffff';
        c.fill();
      }
    }
  };
  const shaded = (c, light, base, dark, x = cx - 14, y = cy - 20) => {
    const g = c.createRadialGradient(x, y, 4, cx, cy, 60);
    g.addColorStop(0, light);
    g.addColorStop(0.55, base);
    g.addColorStop(1, dark);
    return g;
  };

  // The common face, with the style's paint for each part.
  const face = (c, p) => {
    for (const s of [-1, 1]) {
      ear(c, s);
      c.fillStyle = p.ear ?? p.fur;
      c.fill();
      if (p.outline) {
        c.strokeStyle = p.outline;
        c.lineWidth = p.lineWidth;
        c.lineJoin = 'round';
        c.stroke();
      }
      earInner(c, s);
      c.fillStyle = p.earIn ?? EAR_IN;
      c.fill();
    }
    head(c, 0, p.wobble ?? 0);
    c.fillStyle = p.fur;
    c.fill();
    if (p.outline) {
      c.strokeStyle = p.outline;
      c.lineWidth = p.lineWidth;
      c.stroke();
    }
    c.save();
    head(c);
    c.clip();
    stripes(c);
    c.strokeStyle = p.stripe ?? STRIPE;
    c.lineWidth = p.stripeWidth ?? 4;
    c.lineCap = 'round';
    c.stroke();
    c.restore();
    muzzle(c);
    c.fillStyle = p.muzzle ?? MUZZLE;
    c.fill();
    eyes(c, p.eye ?? 8, p.iris ?? '#7cc36a', p.shine ?? true, p.pupil);
    nose(c);
    c.fillStyle = p.nose ?? '#e0707a';
    c.fill();
    mouth(c);
    c.strokeStyle = p.line ?? '#5a3420';
    c.lineWidth = 1.6;
    c.stroke();
    if (p.whiskers !== false) {
      whiskers(c);
      c.strokeStyle = p.whiskerColour ?? 'rgba(255,255,255,.85)';
      c.lineWidth = 1.2;
      c.stroke();
    }
  };

  const styles = {
    '3d-character': () =>
      face(ctx, {
        fur: shaded(ctx, '#ffd8ad', '#f5b478', '#d98d4f'),
        stripe: 'rgba(205,120,70,.55)',
        muzzle: '#fff4e6',
        iris: '#3d3a40',
        eye: 6,
        shine: false,
        nose: '#eea4a0',
      }),
    'pixel-art': () => {
      const small = document.createElement('canvas');
      small.width = 32;
      small.height = 32;
      const s = small.getContext('2d');
      s.scale(0.25, 0.25);
      face(s, { fur: ORANGE, outline: '#5a2c10', lineWidth: 6, stripeWidth: 6, eye: 9, whiskers: false });
      // Hard pixels: keep every pixel either fully there or not at all.
      const img = s.getImageData(0, 0, 32, 32);
      for (let i = 3; i < img.data.length; i += 4) img.data[i] = img.data[i] > 100 ? 255 : 0;
      s.putImageData(img, 0, 0);
      ctx.imageSmoothingEnabled = false;
      ctx.drawImage(small, 0, 0, 128, 128);
    },
    memoji: () =>
      face(ctx, {
        fur: shaded(ctx, '#ffc27a', '#ff9a2e', '#e0701a', cx - 10, cy - 24),
        stripe: '#e0701a',
        stripeWidth: 5,
        iris: '#4aa3ff',
        eye: 11,
        nose: '#ff6f91',
      }),
    ghibli: () => {
      face(ctx, {
        fur: '#eea35c',
        outline: '#6b4a30',
        lineWidth: 1.2,
        stripe: 'rgba(180,100,50,.6)',
        stripeWidth: 3,
        iris: '#4b3a2a',
        eye: 7,
        wobble: 1.2,
      });
      ctx.globalCompositeOperation = 'source-atop';
      for (let i = 0; i < 60; i += 1) {
        ctx.fillStyle = `rgba(255,240,200,${0.05 + rand() * 0.06})`;
        ctx.beginPath();
        ctx.arc(20 + rand() * 88, 20 + rand() * 90, 4 + rand() * 10, 0, Math.PI * 2);
        ctx.fill();
      }
      ctx.globalCompositeOperation = 'source-over';
    },
    doodle: () => {
      ctx.lineCap = 'round';
      ctx.lineJoin = 'round';
      ctx.strokeStyle = '#1b1b1b';
      ctx.lineWidth = 2.4;
      for (const s of [-1, 1]) {
        ear(ctx, s);
        ctx.fillStyle = '#ffffff';
        ctx.fill();
        ctx.stroke();
      }
      head(ctx, 0, 2.2);
      ctx.fillStyle = '#ffffff';
      ctx.fill();
      ctx.stroke();
      stripes(ctx);
      ctx.lineWidth = 2;
      ctx.stroke();
      for (const s of [-1, 1]) {
        ctx.beginPath();
        ctx.arc(cx + s * 17, 70, 3.2, 0, Math.PI * 2);
        ctx.fillStyle = '#1b1b1b';
        ctx.fill();
        ctx.beginPath();
        for (let k = 0; k < 3; k += 1) {
          ctx.moveTo(cx + s * 26 + k * 3, 84);
          ctx.lineTo(cx + s * 24 + k * 3, 89);
        }
        ctx.lineWidth = 1;
        ctx.stroke();
      }
      ctx.lineWidth = 2;
      nose(ctx);
      ctx.stroke();
      mouth(ctx);
      ctx.stroke();
      whiskers(ctx);
      ctx.lineWidth = 1.2;
      ctx.stroke();
    },
    'flat-vector': () => {
      face(ctx, { fur: '#ff9f43', stripe: '#e67e22', iris: '#2d3436', eye: 7, shine: false, whiskers: false });
      ctx.beginPath();
      ctx.ellipse(cx - 18, cy - 22, 10, 5, -0.5, 0, Math.PI * 2);
      ctx.fillStyle = 'rgba(255,255,255,.45)';
      ctx.fill();
    },
    sticker: () => {
      // The white die-cut border first, then the face with a thick ink line.
      ctx.fillStyle = '#ffffff';
      for (const s of [-1, 1]) {
        ear(ctx, s, 6);
        ctx.fill();
      }
      head(ctx, 7);
      ctx.fill();
      face(ctx, { fur: '#ffab40', outline: '#2b1a12', lineWidth: 4, iris: '#2b1a12', eye: 9, nose: '#ff5c8a' });
      for (const s of [-1, 1]) {
        ctx.beginPath();
        ctx.ellipse(cx + s * 30, 86, 7, 4, 0, 0, Math.PI * 2);
        ctx.fillStyle = 'rgba(255,105,135,.55)';
        ctx.fill();
      }
    },
    clay: () => {
      face(ctx, {
        fur: shaded(ctx, '#f7b26f', '#e98d3f', '#c56a25'),
        stripe: '#b85b1c',
        stripeWidth: 5,
        iris: '#221812',
        eye: 6,
        shine: false,
        wobble: 1.5,
        whiskers: false,
      });
      ctx.globalCompositeOperation = 'source-atop';
      for (let i = 0; i < 160; i += 1) {
        ctx.fillStyle = rand() > 0.5 ? 'rgba(255,255,255,.08)' : 'rgba(90,40,10,.08)';
        ctx.beginPath();
        ctx.arc(rand() * 128, rand() * 128, 1 + rand() * 2.5, 0, Math.PI * 2);
        ctx.fill();
      }
      ctx.globalCompositeOperation = 'source-over';
    },
    plush: () => {
      face(ctx, { fur: '#f4a460', stripe: '#cd7f32', iris: '#3b2416', eye: 6, shine: false, whiskers: false });
      ctx.setLineDash([3, 3]);
      ctx.strokeStyle = '#8b5a2b';
      ctx.lineWidth = 1.3;
      head(ctx, -4);
      ctx.stroke();
      ctx.beginPath();
      ctx.moveTo(cx, 40);
      ctx.lineTo(cx, 80);
      ctx.stroke();
      ctx.setLineDash([]);
      ctx.globalCompositeOperation = 'source-atop';
      for (let i = 0; i < 400; i += 1) {
        ctx.fillStyle = 'rgba(255,230,200,.12)';
        ctx.fillRect(rand() * 128, rand() * 128, 1, 1);
      }
      ctx.globalCompositeOperation = 'source-over';
    },
    '3d-toy': () => {
      face(ctx, {
        fur: shaded(ctx, '#ffcf9e', '#f08c3a', '#b95c17', cx - 20, cy - 26),
        stripe: '#c0641f',
        iris: '#1e1e1e',
        eye: 5,
        shine: true,
        whiskers: false,
      });
      ctx.save();
      head(ctx);
      ctx.clip();
      ctx.strokeStyle = 'rgba(255,255,255,.55)';
      ctx.lineWidth = 3;
      ctx.beginPath();
      ctx.ellipse(cx + 3, cy + 3, 44, 37, 0, -0.2, 1.2);
      ctx.stroke();
      ctx.restore();
    },
    watercolor: () => {
      for (let i = 0; i < 6; i += 1) {
        ctx.save();
        ctx.translate((rand() - 0.5) * 4, (rand() - 0.5) * 4);
        ctx.globalAlpha = 0.28;
        for (const s of [-1, 1]) {
          ear(ctx, s);
          ctx.fillStyle = '#f0a050';
          ctx.fill();
        }
        head(ctx, (rand() - 0.5) * 4, 3);
        ctx.fillStyle = i % 2 ? '#f5a55a' : '#ee8f3c';
        ctx.fill();
        ctx.restore();
      }
      ctx.globalAlpha = 0.5;
      stripes(ctx);
      ctx.strokeStyle = '#c0602a';
      ctx.lineWidth = 3.5;
      ctx.stroke();
      muzzle(ctx);
      ctx.fillStyle = '#fff6ea';
      ctx.fill();
      ctx.globalAlpha = 1;
      ctx.strokeStyle = '#4a2a18';
      ctx.lineWidth = 0.9;
      for (const s of [-1, 1]) {
        ear(ctx, s);
        ctx.stroke();
        ctx.beginPath();
        ctx.arc(cx + s * 17, 70, 3, 0, Math.PI * 2);
        ctx.fillStyle = '#3a2a20';
        ctx.fill();
      }
      head(ctx);
      ctx.stroke();
      nose(ctx);
      ctx.fillStyle = '#d9707a';
      ctx.fill();
      mouth(ctx);
      ctx.stroke();
    },
    'low-poly': () => {
      const tones = ['#f39c4a', '#e88a34', '#f7ad66', '#d97a26', '#fbb877', '#ec9240'];
      const pts = [];
      for (let i = 0; i < 12; i += 1) {
        const a = (i / 12) * Math.PI * 2;
        pts.push([cx + Math.cos(a) * 44, cy + Math.sin(a) * 37]);
      }
      const inner = pts.map(([x, y]) => [cx + (x - cx) * 0.5, cy + (y - cy) * 0.5]);
      for (const s of [-1, 1]) {
        ear(ctx, s);
        ctx.fillStyle = '#e0822c';
        ctx.fill();
        earInner(ctx, s);
        ctx.fillStyle = '#f4a9a0';
        ctx.fill();
      }
      const tri = (a, b, c2, colour) => {
        ctx.beginPath();
        ctx.moveTo(...a);
        ctx.lineTo(...b);
        ctx.lineTo(...c2);
        ctx.closePath();
        ctx.fillStyle = colour;
        ctx.fill();
        ctx.strokeStyle = colour;
        ctx.lineWidth = 0.6;
        ctx.stroke();
      };
      for (let i = 0; i < 12; i += 1) {
        const j = (i + 1) % 12;
        tri(pts[i], pts[j], inner[i], tones[i % 6]);
        tri(pts[j], inner[j], inner[i], tones[(i + 3) % 6]);
        tri([cx, cy], inner[i], inner[j], tones[(i + 1) % 6]);
      }
      for (const s of [-1, 1]) {
        ctx.beginPath();
        ctx.moveTo(cx + s * 10, 70);
        ctx.lineTo(cx + s * 17, 62);
        ctx.lineTo(cx + s * 24, 70);
        ctx.lineTo(cx + s * 17, 78);
        ctx.closePath();
        ctx.fillStyle = '#2d5a27';
        ctx.fill();
      }
      tri([cx - 6, 84], [cx + 6, 84], [cx, 91], '#d8606c');
      tri([cx - 14, 92], [cx + 14, 92], [cx, 100], '#fde3c0');
    },
    'retro-mascot': () => {
      face(ctx, {
        fur: '#f3e6c8',
        outline: '#111111',
        lineWidth: 3,
        stripe: '#111111',
        stripeWidth: 3,
        muzzle: '#fdf6e3',
        earIn: '#d94a3a',
        iris: '#ffffff',
        pupil: '#111111',
        eye: 9,
        shine: false,
        nose: '#111111',
        line: '#111111',
        whiskerColour: '#111111',
      });
      // Pie-cut eyes: a wedge taken out of each pupil.
      for (const s of [-1, 1]) {
        ctx.beginPath();
        ctx.moveTo(cx + s * 17, 70);
        ctx.arc(cx + s * 17, 70, 6, -1.2, -0.5);
        ctx.closePath();
        ctx.fillStyle = '#ffffff';
        ctx.fill();
      }
      ctx.globalCompositeOperation = 'source-atop';
      for (let y = 2; y < 128; y += 5)
        for (let x = (y % 10) / 2; x < 128; x += 5) {
          ctx.fillStyle = 'rgba(120,90,40,.12)';
          ctx.beginPath();
          ctx.arc(x, y, 0.9, 0, Math.PI * 2);
          ctx.fill();
        }
      ctx.globalCompositeOperation = 'source-over';
    },
  };
  styles[id]();
  return canvas.toDataURL('image/png');
}

const browser = await chromium.launch({
  executablePath: process.env.QV_CHROMIUM ?? '/usr/bin/chromium',
  headless: true,
  args: ['--no-sandbox', '--disable-gpu'],
});
try {
  const page = await browser.newPage();
  await page.setContent('<!doctype html><body></body>');
  await mkdir(OUT, { recursive: true });
  for (const id of IDS) {
    const url = await page.evaluate(draw, id);
    await writeFile(path.join(OUT, `${id}.png`), Buffer.from(url.slice(url.indexOf(',') + 1), 'base64'));
  }
  console.log(`drew ${IDS.length} thumbnails into ${path.relative(ROOT, OUT)}`);
} finally {
  await browser.close();
}
