// The hook scripts the installer writes: the agent hook (one copy for
// Claude Code, one for Codex), the zsh hook sourced from .zshrc and the bash
// hook sourced from .bashrc.
#pragma once

#include <string>
#include <string_view>

namespace qv::install {

// The templates with their placeholders (__AGENT__, __PREFIX__, __TERM_CASE__).
extern const std::string_view kAgentHookTemplate;
extern const std::string_view kZshHookTemplate;
extern const std::string_view kBashHookTemplate;

// Every occurrence of `from` in `text` replaced by `to`.
std::string replace_all(std::string text, std::string_view from, std::string_view to);

// The agent hook for one agent: its name for the header comment ("Claude")
// and its id prefix ("claude").
std::string agent_hook_script(std::string_view agent, std::string_view prefix);
std::string zsh_hook_script();
std::string bash_hook_script();

}  // namespace qv::install
