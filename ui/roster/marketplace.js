// The "Discover" links of the @-menu: where a person finds more plugins,
// skills and MCP servers. The back end opens only https addresses whose host
// is on its own allowed list (src/roster): that list and MARKETPLACE_HOSTS
// must stay equal, and every link below must lie on one of them. A test
// compares the two when the back end's sources are present.

export const MARKETPLACE_HOSTS = Object.freeze([
  'github.com',
  'developers.openai.com',
  'claude-plugins.dev',
  'skills.sh',
  'mcp.so',
  'glama.ai',
  'smithery.ai',
]);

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

/** The host the back end checks: after "https://", up to "/", without user information or port. */
export function marketplaceHost(url) {
  if (typeof url !== 'string' || !url.startsWith('https://')) return null;
  let authority = url.slice('https://'.length).split('/')[0];
  const at = authority.lastIndexOf('@');
  if (at >= 0) authority = authority.slice(at + 1);
  const colon = authority.indexOf(':');
  if (colon >= 0) authority = authority.slice(0, colon);
  return authority;
}
