import { existsSync, readdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { describe, expect, it } from 'vitest';
import { MARKETPLACE_HOSTS, MARKETPLACE_LINKS, marketplaceHost } from './marketplace.js';

const ROSTER_SRC = path.resolve(import.meta.dirname, '../../src/roster');

/**
 * The back end's allowed hosts: the string literals of the brace list in
 * src/roster that holds "github.com" (null when there is none).
 */
function backEndHosts() {
  for (const name of readdirSync(ROSTER_SRC).filter((n) => /\.(h|cpp)$/.test(n)).sort((a, b) => a.endsWith('.h') ? -1 : b.endsWith('.h') ? 1 : 0)) {
    const text = readFileSync(path.join(ROSTER_SRC, name), 'utf8');
    const list = /\{[^{}]*"github\.com"[^{}]*\}/.exec(text);
    if (list) return [...list[0].matchAll(/"([^"]*)"/g)].map((m) => m[1]);
  }
  return null;
}

describe('marketplace links', () => {
  it('are ten https links, each on an allowed host', () => {
    expect(MARKETPLACE_LINKS).toHaveLength(10);
    expect(MARKETPLACE_LINKS.map((l) => l.tag)).toEqual([...Array(4).fill('plugins'), ...Array(3).fill('skills'), ...Array(3).fill('MCP')]);
    for (const l of MARKETPLACE_LINKS) expect(MARKETPLACE_HOSTS).toContain(marketplaceHost(l.url));
    expect(MARKETPLACE_LINKS.slice(7).map((l) => l.url)).toEqual(['https://mcp.so', 'https://glama.ai/mcp/servers', 'https://smithery.ai']);
  });

  it('name the same hosts the back end allows', { skip: !existsSync(ROSTER_SRC) }, () => {
    const found = backEndHosts();
    expect(found, 'a list of allowed hosts in src/roster').not.toBeNull();
    expect([...found].sort()).toEqual([...MARKETPLACE_HOSTS].sort());
  });
});
