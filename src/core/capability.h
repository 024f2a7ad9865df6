// One roster item: a skill, plugin, MCP server, slash command, agent, memory
// file or staff seat that an agent on this machine has installed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace qv::core {

// A value type: caches keep copies of their own. Fields are in the order of
// the JSON form.
struct Capability {
    std::string harness;        // "claude", "codex", "gemini", "openclaw", "project"; "" for a seat;
                                // after the merge several joined by " · "
    std::string type;           // "skill", "plugin", "mcp", "command", "agent", "memory"
    std::string name;
    std::string description;
    std::string author;
    std::string path;           // the file or folder it comes from, as UTF-8 text
    std::string source_format;  // "markdown", "plugin", "mcp", "memory", "openclaw"
    std::string pack;
    std::string handle;          // OpenClaw agent id          (JSON: only when not empty)
    std::string dir;             // a seat's folder            (JSON: only when not empty)
    std::string scope;           // a seat's working folder    (JSON: only when not empty)
    std::string character_body;  // a seat's persona text      (JSON: only when not empty)
    std::string face;            // a seat's face emoji        (JSON: only when not empty)
    bool born = false;
    std::int64_t created_ms = 0;
    bool avatar = false;

    bool operator==(const Capability&) const = default;
};

// A file-system path as text: invalid UTF-8 replaced by U+FFFD (the same path
// always gives the same text).
std::string path_text(const std::filesystem::path& path);

// Every producer builds its record here, then fills the fields it owns.
Capability capability(std::string_view harness, std::string_view type, std::string_view name,
                      std::string_view description, std::string_view author, const std::filesystem::path& path,
                      std::string_view source_format);

// The JSON form, keys in declared order; handle, dir, scope, character_body
// and face are left out when empty. Dump it with json_decode::dump.
nlohmann::ordered_json to_json(const Capability& c);
nlohmann::ordered_json to_json(const std::vector<Capability>& list);

}  // namespace qv::core
