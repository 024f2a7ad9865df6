import { readFileSync } from 'node:fs';
import path from 'node:path';
import { describe, expect, it } from 'vitest';
import { MARKETPLACE_HOSTS, MARKETPLACE_LINKS, marketplaceHost } from './marketplace.js';

const ROOT = path.resolve(import.meta.dirname, '../..');
// [url, host or null]: the back end's host reading is tested against the same table.
const HOST_CASES = JSON.parse(readFileSync(path.resolve(ROOT, 'tests/backend/marketplace_url_hosts.json'), 'utf8'));

describe('marketplace links', () => {
  it('are ten https links, each on a host the back end allows', () => {
    expect(MARKETPLACE_LINKS).toHaveLength(10);
    expect(MARKETPLACE_LINKS.map((l) => l.tag)).toEqual([...Array(4).fill('plugins'), ...Array(3).fill('skills'), ...Array(3).fill('MCP')]);
    for (const l of MARKETPLACE_LINKS) expect(MARKETPLACE_HOSTS, l.url).toContain(marketplaceHost(l.url));
    expect(MARKETPLACE_LINKS.slice(7).map((l) => l.url)).toEqual(['https://mcp.so', 'https://glama.ai/mcp/servers', 'https://smithery.ai']);
  });

  it('take their hosts from the back end\'s list, in its order', () => {
    const file = JSON.parse(readFileSync(path.resolve(ROOT, 'src/roster/marketplace_hosts.json'), 'utf8'));
    expect(MARKETPLACE_HOSTS).toEqual(file.map((h) => h.host));
    expect(MARKETPLACE_HOSTS.length).toBeGreaterThan(0);
    expect(Object.isFrozen(MARKETPLACE_HOSTS)).toBe(true);
  });
});

describe('marketplaceHost reads a URL as the back end does', () => {
  it('has a shared table to agree on', () => {
    expect(HOST_CASES.length).toBeGreaterThan(20);
  });

  it.each(HOST_CASES)('%# %j → %j', (url, host) => {
    expect(marketplaceHost(url)).toBe(host);
  });

  it.each([
    ['a lone surrogate (invalid UTF-8 for the back end)', 'https://github.com/\ud800'],
    ['not a string', 42],
  ])('refuses %s', (_name, url) => {
    expect(marketplaceHost(url)).toBeNull();
  });
});
