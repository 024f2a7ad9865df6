// The "Discover" links of the @-menu: where a person finds more plugins,
// skills and MCP servers. The back end opens only https addresses whose host
// is on its allowed list; that list is src/roster/marketplace_hosts.json,
// which the build embeds into the back end and this module bundles, so every
// link below must lie on one of its hosts.

import HOSTS from '../../src/roster/marketplace_hosts.json';

export const MARKETPLACE_HOSTS = Object.freeze(HOSTS.map((h) => h.host));

export const MARKETPLACE_LINKS = Object.freeze(
  [
    { tag: 'plugins', name: 'Anthropic Official', url: 'https://github.com/anthropics/claude-plugins-official' },
    { tag: 'plugins', name: 'Anthropic Community', url: 'https://github.com/anthropics/claude-code/tree/main/plugins' },
    { tag: 'plugins', name: 'Plugin Directory', url: 'https://claude-plugins.dev' },
    { tag: 'plugins', name: 'Agents Collection', url: 'https://github.com/wshobson/agents' },
    { tag: 'skills', name: 'OpenAI Skills', url: 'https://github.com/openai/skills' },
    { tag: 'skills', name: 'Skills Directory', url: 'https://skills.sh' },
    { tag: 'skills', name: 'awesome-agent-skills', url: 'https://github.com/skillmatic-ai/awesome-agent-skills' },
    { tag: 'MCP', name: 'MCP.so', url: 'https://mcp.so' },
    { tag: 'MCP', name: 'Glama MCP Servers', url: 'https://glama.ai/mcp/servers' },
    { tag: 'MCP', name: 'Smithery', url: 'https://smithery.ai' },
  ].map((l) => Object.freeze(l)),
);

// What makes the back end refuse a URL wherever it stands: white space and
// control characters (an opener or a browser may strip or split at them),
// and a lone surrogate (it reaches the back end as invalid UTF-8).
const REFUSED = /[\u0000-\u0020\u007f-\u00a0\u1680\u2000-\u200a\u2028\u2029\u202f\u205f\u3000\ufeff]|\p{Cs}/u;

/**
 * The host the back end checks (src/core/url_host.h), or null where it
 * refuses the URL: after "https://", up to the first "/", "?", "#" or "\\"
 * (where a browser ends it too), without user information or port.
 */
export function marketplaceHost(url) {
  if (typeof url !== 'string' || !url.startsWith('https://') || REFUSED.test(url)) return null;
  let authority = url.slice('https://'.length).split(/[/?#\\]/)[0];
  const at = authority.lastIndexOf('@');
  if (at >= 0) authority = authority.slice(at + 1);
  const colon = authority.indexOf(':');
  if (colon >= 0) authority = authority.slice(0, colon);
  return authority === '' ? null : authority;
}
