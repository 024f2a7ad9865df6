// @vitest-environment node
import { execFile } from 'node:child_process';
import { existsSync } from 'node:fs';
import { mkdtemp, readFile, readdir, rm, writeFile, mkdir } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';

const ROOT = path.dirname(path.dirname(fileURLToPath(import.meta.url)));
const BUILD = path.join(ROOT, 'ui', 'build.mjs');

function run(args) {
  return new Promise((resolve) => {
    execFile(process.execPath, [BUILD, ...args], { cwd: ROOT }, (err, stdout, stderr) => {
      resolve({ code: err ? err.code : 0, stdout, stderr });
    });
  });
}

let tmp;
beforeAll(async () => {
  tmp = await mkdtemp(path.join(os.tmpdir(), 'qv-build-'));
});
afterAll(async () => {
  await rm(tmp, { recursive: true, force: true });
});

describe('page build', () => {
  it('writes one script, one style sheet and the page, and nothing stale', async () => {
    const out = path.join(tmp, 'dist');
    await mkdir(path.join(out, 'assets'), { recursive: true });
    await writeFile(path.join(out, 'assets', 'index-OLD.js'), 'stale');
    await writeFile(path.join(out, 'leftover.txt'), 'stale');

    const r = await run(['--outdir', out]);
    expect(r.stderr).toBe('');
    expect(r.code).toBe(0);
    expect((await readdir(out)).sort()).toEqual(['assets', 'index.html']);
    const all = await readdir(path.join(out, 'assets'));
    // Besides the script and the style sheet only the page's images.
    const assets = all.filter((f) => !f.endsWith('.png'));
    expect(assets).toHaveLength(2);
    expect(all.filter((f) => f.endsWith('.png')).every((f) => /^[a-z0-9-]+-[A-Z0-9]+\.png$/.test(f))).toBe(true);
    const css = assets.find((f) => f.endsWith('.css'));
    const js = assets.find((f) => f.endsWith('.js'));
    expect(css).toMatch(/^index-[A-Z0-9]+\.css$/);
    expect(js).toMatch(/^index-[A-Z0-9]+\.js$/);

    const html = await readFile(path.join(out, 'index.html'), 'utf8');
    expect(html).toContain('<title>quillvane</title>');
    expect(html).toContain(`href="./assets/${css}"`);
    expect(html).toContain(`src="./assets/${js}"`);
    expect(html).toMatch(/<body class="collapsed">\s*<div id="reel-wrap"><div id="reel"><\/div><div id="play-hint" hidden><\/div><\/div>/);

    const bundle = await readFile(path.join(out, 'assets', js), 'utf8');
    // A build names no web host unless it is given one.
    expect(bundle).not.toContain('quillvane.app');
    expect(bundle).not.toContain('__QV_WEB_HOST__');
    expect(bundle).not.toContain('sourceMappingURL');
    // Minified: local names are gone and lines are long. Template literals
    // (xterm.js has many) keep their line breaks, so lines are not counted.
    expect(bundle).not.toMatch(/\bfunction (mountShell|createTerminalPanel)\b/);
    expect(bundle.length / bundle.split('\n').length).toBeGreaterThan(1000);
  });

  it('compiles in the web host it is given', async () => {
    const out = path.join(tmp, 'hosted');
    expect((await run(['--outdir', out, '--web-host', 'panel.example.test'])).code).toBe(0);
    const [js] = (await readdir(path.join(out, 'assets'))).filter((f) => f.endsWith('.js'));
    const bundle = await readFile(path.join(out, 'assets', js), 'utf8');
    expect(bundle).toContain('panel.example.test');
    expect(bundle).not.toContain('quillvane.app');
  });

  it.each([
    ['no output folder', []],
    ['an unknown argument', ['--outdir', 'x', '--minify']],
    ['a web host that is not a host name', ['--outdir', 'x', '--web-host', 'evil.test/"><script>']],
    ['the repository itself as output', ['--outdir', '.']],
    ['a parent of the repository', ['--outdir', '..']],
    ['the root folder', ['--outdir', '/']],
    ['a folder inside the sources', ['--outdir', 'ui/dist']],
  ])('refuses %s', async (_label, args) => {
    const r = await run(args);
    expect(r.code).toBe(2);
    expect(r.stderr).toMatch(/build\.mjs: |usage:/);
    expect(existsSync(path.join(ROOT, 'ui', 'main.js'))).toBe(true);
    expect(existsSync(path.join(ROOT, 'ui', 'dist'))).toBe(false);
  });
});
