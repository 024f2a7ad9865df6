// The catalogue scan: every skill, plugin, MCP server, command, agent, memory
// file and staff seat that the agents have installed for this user, plus
// those of one project folder, merged, attributed and sorted.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "core/capability.h"

namespace qv::roster {

class OpenClawSource;
class StaffSource;

// The two cached sources a scan uses (the process-wide ones by default; a
// null source is skipped).
struct Sources {
    OpenClawSource* openclaw = nullptr;
    StaffSource* staff = nullptr;
};
Sources default_sources();

// Never fails: an empty list without HOME. `folder` names the project when it
// is an existing directory.
std::vector<core::Capability> scan_all(std::string_view folder);
std::vector<core::Capability> scan_all(std::string_view folder, const Sources& sources);

// The pack folder of a path: the group folder directly under a "skills"
// folder with at least one more level below it, or the pack of a
// skills/<pack>/skills (or skills/<pack>/.agents/skills) layout.
std::optional<std::filesystem::path> derive_pack_root(const std::filesystem::path& path);

// `inner` lies inside `outer` or equals it, component by component.
bool starts_with_components(const std::filesystem::path& inner, const std::filesystem::path& outer);

// The folder ".claude/projects/<folder with '/' and '.' replaced by '-'>/memory".
std::filesystem::path claude_project_memory(const std::filesystem::path& home, std::string_view folder);

}  // namespace qv::roster
