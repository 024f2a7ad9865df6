// The collectors of the catalogue scan: each reads one kind of agent file or
// folder and appends records whose dedupe key is new, so the first source
// that reaches an item wins.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/capability.h"

namespace qv::roster {

// One scan's item list and dedupe keys.
struct Collection {
    std::vector<core::Capability> items;
    std::unordered_set<std::string> keys;

    // True when the key was new (and is now taken).
    bool take(std::string key) { return keys.insert(std::move(key)).second; }

    // canonical_key of a path, resolved once per scan: the dedupe key and the
    // merge group of an item need the same answer.
    const std::string& canonical(const std::filesystem::path& path);
    std::unordered_map<std::string, std::string> canonical_memo;
};

// Recursive walks follow symbolic links only while they stay inside the
// folder walked (a link out of it, to "/" or another tree, is not entered;
// a file or a skill folder linked in from elsewhere is still taken); a walk
// enters each folder (device, inode) once and goes no deeper than this, so a
// link loop ends.
inline constexpr int kMaxWalkDepth = 24;

// One record per entry of an MCP server table (a JSON object), in ascending
// byte order of the server names; key harness + ":mcp:" + name.
void push_mcp_servers(const nlohmann::json& servers, std::string_view harness,
                      const std::filesystem::path& config_file, Collection& out);

// The description of one MCP server entry: its "url"; else its "command"
// with the string elements of "args"; else its "type"; else "mcp server".
std::string mcp_description(const nlohmann::json& server);

// A SKILL.md with a front-matter name. True when it has one (also when the
// item was collected already).
bool push_skill(std::string_view harness, const std::filesystem::path& skill_md, Collection& out);

// Skill folders: each directory holding a SKILL.md is a skill; one holding
// none is a group whose child folders may be skills; a group without skills
// is a pack whose ".agents/skills" and "skills" folders are walked again.
void scan_skill_dir(std::string_view harness, const std::filesystem::path& folder, Collection& out);

// Markdown files (".md", ".markdown") at any depth as agents or commands.
void scan_agent_dir(std::string_view harness, const std::filesystem::path& folder, Collection& out);
void scan_command_dir(std::string_view harness, const std::filesystem::path& folder, Collection& out);

// One memory file under a fixed label, when it is a regular file.
void scan_memory(std::string_view harness, std::string_view label, const std::filesystem::path& file,
                 Collection& out);

// The topic files of a memory folder: every "*.md" but "MEMORY.md".
void scan_memory_topics(std::string_view harness, const std::filesystem::path& folder, Collection& out);

// A plugin rooted at `root`, named `name`; its manifest gives description
// (first line) and author.
void push_plugin(std::string_view harness, std::string_view name, std::string_view fallback_description,
                 const std::filesystem::path& root, Collection& out);

// --- Folder listing -----------------------------------------------------------
struct DirEntry {
    std::string name;  // raw bytes
    std::filesystem::path path;
};
// The entries of a folder ("." and ".." left out) sorted by name, so a scan
// does not depend on the order the file system lists them in; empty when it
// cannot be listed.
std::vector<DirEntry> list_dir(const std::filesystem::path& folder);
// A directory, symbolic links followed.
bool is_dir(const std::filesystem::path& path);
bool is_regular(const std::filesystem::path& path);

}  // namespace qv::roster
