#!/usr/bin/env node
// Builds the page: ui/main.js and everything it imports into one script and
// one style sheet under assets/, with an index.html that loads both.
//
//   node ui/build.mjs --outdir <dir> [--web-host <host>] [--entry <file>]
//
// Without --web-host (or with an empty one) the page names no web host.
//
// The output folder is emptied first, so no stale hashed file survives a
// rebuild. --entry builds another entry module instead of ui/main.js (test pages).

import { mkdir, readdir, rm, stat, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import * as esbuild from 'esbuild';

const UI_DIR = path.dirname(fileURLToPath(import.meta.url));
const REPO_ROOT = path.dirname(UI_DIR);
// No web host unless the build names one: the page then asks no remote host
// for anything.
const DEFAULT_WEB_HOST = '';
const HOST_RE = /^(?=.{1,253}$)[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?(?:\.[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?)*$/;

function usage(message) {
  if (message) console.error(`build.mjs: ${message}`);
  console.error('usage: node ui/build.mjs --outdir <dir> [--web-host <host>] [--entry <file>]');
  process.exit(2);
}

export function parseArgs(argv) {
  const opts = { outdir: null, webHost: DEFAULT_WEB_HOST, entry: path.join(UI_DIR, 'main.js') };
  for (let i = 0; i < argv.length; i += 1) {
    const arg = argv[i];
    const eq = arg.indexOf('=');
    const name = eq > 0 ? arg.slice(0, eq) : arg;
    const take = () => {
      if (eq > 0) return arg.slice(eq + 1);
      i += 1;
      if (i >= argv.length) usage(`${name} needs a value`);
      return argv[i];
    };
    if (name === '--outdir') opts.outdir = take();
    else if (name === '--web-host') opts.webHost = take();
    else if (name === '--entry') opts.entry = take();
    else if (name === '--help' || name === '-h') usage();
    else usage(`unknown argument ${arg}`);
  }
  if (!opts.outdir) usage('--outdir is required');
  if (opts.webHost !== '' && !HOST_RE.test(opts.webHost)) usage(`--web-host ${JSON.stringify(opts.webHost)} is not a host name`);
  return opts;
}

function inside(child, parent) {
  const rel = path.relative(parent, child);
  return rel === '' || (!rel.startsWith('..') && !path.isAbsolute(rel));
}

/** Refuses an output folder whose emptying would destroy sources. */
function checkOutdir(outdir) {
  if (path.parse(outdir).root === outdir) usage(`refusing to empty ${outdir}`);
  if (inside(REPO_ROOT, outdir)) usage(`refusing to empty ${outdir}: it holds the sources`);
  if (inside(outdir, UI_DIR)) usage(`refusing to write into the sources (${outdir})`);
}

async function emptyDir(dir) {
  await mkdir(dir, { recursive: true });
  const st = await stat(dir);
  if (!st.isDirectory()) usage(`${dir} is not a folder`);
  for (const name of await readdir(dir)) await rm(path.join(dir, name), { recursive: true, force: true });
}

function indexHtml(script, stylesheet) {
  return `<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>quillvane</title>
<link rel="stylesheet" href="./${stylesheet}">
<script defer src="./${script}"></script>
</head>
<body class="collapsed">
<div id="reel-wrap"><div id="reel"></div><div id="play-hint" hidden></div></div>
</body>
</html>
`;
}

export async function build({ outdir, webHost, entry }) {
  const out = path.resolve(outdir);
  checkOutdir(out);
  await emptyDir(out);
  const result = await esbuild.build({
    entryPoints: { index: path.resolve(entry) },
    bundle: true,
    format: 'iife',
    platform: 'browser',
    target: ['es2020', 'safari16'],
    minify: true,
    sourcemap: false,
    legalComments: 'none',
    outdir: out,
    entryNames: 'assets/[name]-[hash]',
    assetNames: 'assets/[name]-[hash]',
    loader: { '.png': 'file', '.svg': 'file', '.woff2': 'file' },
    define: { __QV_WEB_HOST__: JSON.stringify(webHost) },
    metafile: true,
    logLevel: 'warning',
    write: true,
  });
  const outputs = Object.keys(result.metafile.outputs).map((p) => path.relative(out, path.resolve(p)));
  const scripts = outputs.filter((p) => /^assets\/index-[^/]+\.js$/.test(p));
  const sheets = outputs.filter((p) => /^assets\/index-[^/]+\.css$/.test(p));
  if (scripts.length !== 1) throw new Error(`expected one script, got ${scripts.join(', ') || 'none'}`);
  if (sheets.length !== 1) throw new Error(`expected one style sheet, got ${sheets.join(', ') || 'none'}`);
  await writeFile(path.join(out, 'index.html'), indexHtml(scripts[0], sheets[0]));
  return { outdir: out, script: scripts[0], stylesheet: sheets[0] };
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  build(parseArgs(process.argv.slice(2))).catch((err) => {
    console.error(`build.mjs: ${err?.message ?? err}`);
    process.exit(1);
  });
}
