// @vitest-environment node
// The page's floors, held by reading every import of every module under ui/:
//
//   ui/page.js, ui/main.js and the other files directly in ui/   the top: anything
//   ui/<feature>/   ui/shell, ui/shared and its own folder
//   ui/shared/      ui/shell and ui/shared: what the features share about agents
//   ui/shell/       ui/shell only: the page's ground
//
// ui/assets/ holds pictures any floor may show, and what lies outside ui/
// (packages, data the back end shares with the page) is no floor of the page.
// esbuild reads the imports (static, re-exports and literal import()) and
// resolves them the way the page's build does; an import it cannot resolve
// fails here too.

import { readdirSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import * as esbuild from 'esbuild';
import { describe, expect, it } from 'vitest';

const ROOT = path.dirname(path.dirname(fileURLToPath(import.meta.url)));
const UI = path.join(ROOT, 'ui');

/** The floor of a path relative to the repository root: top, shell, shared, assets, a feature, or null outside ui/. */
function floorOf(rel) {
  const parts = rel.split('/');
  if (parts[0] !== 'ui') return null;
  if (parts.length === 2) return 'top';
  return parts[1];
}

const GROUND = new Set(['shell']);
const MIDDLE = new Set(['shell', 'shared']);

/** Whether a module on floor `from` may import one on floor `to`. */
function mayImport(from, to) {
  if (to === null || to === 'assets' || from === 'top') return true;
  if (from === 'shell') return GROUND.has(to);
  if (from === 'shared') return MIDDLE.has(to);
  return MIDDLE.has(to) || to === from;
}

function modules(dir) {
  const out = [];
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    const full = path.join(dir, entry.name);
    if (entry.isDirectory()) {
      if (entry.name !== 'node_modules') out.push(...modules(full));
    } else if (/\.m?js$/.test(entry.name)) {
      out.push(full);
    }
  }
  return out;
}

/** Every import of every module under ui/: {from, to, kind}, paths relative to the repository root. */
async function importsOfPage() {
  const result = await esbuild.build({
    absWorkingDir: ROOT,
    entryPoints: modules(UI),
    bundle: true,
    write: false,
    outdir: path.join(ROOT, 'floors-check-out'),
    format: 'esm',
    platform: 'node',
    packages: 'external',
    loader: { '.css': 'empty', '.png': 'empty', '.svg': 'empty', '.woff2': 'empty' },
    define: { __QV_WEB_HOST__: '""' },
    metafile: true,
    logLevel: 'silent',
  });
  const arrows = [];
  for (const [from, input] of Object.entries(result.metafile.inputs)) {
    if (!/\.m?js$/.test(from) || floorOf(from) === null) continue;
    for (const imp of input.imports) {
      if (imp.external) continue;
      arrows.push({ from, to: imp.path, kind: imp.kind });
    }
  }
  return arrows;
}

describe('the rule', () => {
  it.each([
    ['top', 'roster', true],
    ['roster', 'roster', true],
    ['roster', 'shared', true],
    ['roster', 'shell', true],
    ['roster', 'assets', true],
    ['roster', null, true],
    ['roster', 'terminal', false],
    ['roster', 'top', false],
    ['shared', 'shell', true],
    ['shared', 'roster', false],
    ['shared', 'top', false],
    ['shell', 'shell', true],
    ['shell', 'shared', false],
    ['shell', 'terminal', false],
  ])('%s may import %s: %s', (from, to, want) => {
    expect(mayImport(from, to)).toBe(want);
  });

  it.each([
    ['ui/page.js', 'top'],
    ['ui/shell/bridge.js', 'shell'],
    ['ui/shared/harness.js', 'shared'],
    ['ui/games/chess/trainer.js', 'games'],
    ['src/roster/marketplace_hosts.json', null],
  ])('%s is on the floor %s', (rel, want) => {
    expect(floorOf(rel)).toBe(want);
  });
});

describe('the page', () => {
  it('has no import that runs back up a floor or into another feature', async () => {
    const arrows = await importsOfPage();
    // The reading sees the page's imports at all.
    expect(arrows).toContainEqual({ from: 'ui/page.js', to: 'ui/shell/bridge.js', kind: 'import-statement' });
    const wrong = arrows
      .filter(({ from, to }) => !mayImport(floorOf(from), floorOf(to)))
      .map(({ from, to, kind }) => `${from} → ${to} (${kind})`);
    expect(wrong).toEqual([]);
  });
});
