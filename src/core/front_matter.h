// Small readers that turn the agents' own files into catalogue fields: the
// front matter of Markdown files, JSON documents, plugin manifests, and the
// canonical form of a path. None of them throws: a file that cannot be read
// or parsed simply gives nothing.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace qv::core {

// Metadata of one file. Front matter fills all five; a plugin manifest fills
// name, description and author.
struct Meta {
    std::string name;
    std::string description;
    std::string author;
    std::string face;
    std::string scope;

    bool operator==(const Meta&) const = default;
};

// --- Text helpers ----------------------------------------------------------
// Unicode White_Space, at the start of `text` (a UTF-8 sequence); 0 when the
// text does not start with white space, else the byte length of it.
std::size_t whitespace_at(std::string_view text, std::size_t pos = 0);
bool starts_with_whitespace(std::string_view text);
// Without leading (trim_start), trailing (trim_end) or both (trim) Unicode
// white space, for UTF-8 text.
std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);
// Lines split at line feeds, a carriage return directly before one removed.
std::vector<std::string_view> split_lines(std::string_view text);

// --- Front matter ------------------------------------------------------------
// The lines between an opening "---" line (trimmed) and the next line that
// trims to "---" (or the end); nothing when the text does not open with one.
std::optional<std::vector<std::string_view>> frontmatter_block(std::string_view text);

// Keys "name", "description", "author" (or "publisher", "creator"), "face",
// "scope" at the start of unindented lines; the first non-empty value wins.
// Nothing when there is no block or no name.
std::optional<Meta> read_frontmatter_text(std::string_view text);

// White space trimmed, then every leading and, independently, every trailing
// single or double quote stripped, then trimmed again.
std::string unquote(std::string_view text);

// The value of a key whose text after the colon is `value`, on line `index`
// of `block`. A YAML block-scalar header ("|", ">", with "+", "-" or digits)
// takes the next non-blank line when it is indented; only that one line.
std::string scalar_value(std::string_view value, const std::vector<std::string_view>& block, std::size_t index);

// --- Files ----------------------------------------------------------------------
// Files larger than this are not read: they are not agent metadata.
inline constexpr std::size_t kMaxFileBytes = 64u << 20;

// The bytes of a regular file (symbolic links followed); nothing for a
// missing, unreadable, oversized or non-regular file (a FIFO would block).
std::optional<std::string> read_bytes(const std::filesystem::path& path);
// As read_bytes, and only when the bytes are valid UTF-8.
std::optional<std::string> read_text(const std::filesystem::path& path);

// read_frontmatter_text of the file's text; nothing when it cannot be read.
std::optional<Meta> read_meta(const std::filesystem::path& path);

// The file as one JSON document under the strict rules (nothing but white
// space after it, no member twice, nesting within the user-file limit);
// nothing on any read or parse error.
std::optional<nlohmann::json> read_json(const std::filesystem::path& path);

// The canonical form (absolute, links resolved) of the path as text, or the
// text unchanged when that fails.
std::string canonical_key(std::string_view path_text);
std::string canonical_key(const std::filesystem::path& path);
inline std::string canonical_key(const std::string& path_text) { return canonical_key(std::string_view(path_text)); }
inline std::string canonical_key(const char* path_text) { return canonical_key(std::string_view(path_text)); }

// --- Plugin manifests -----------------------------------------------------------
// The repository owner named by a URL text ("https://host/owner/repo.git",
// "git@host:owner/repo", "owner/repo"); nothing when there is none.
std::optional<std::string> url_owner(std::string_view url);

// The first of ".claude-plugin/plugin.json", ".codex-plugin/plugin.json",
// ".plugin/plugin.json", "gemini-extension.json" in `root` that parses. A Meta
// even when its texts are empty; nothing when none parses.
std::optional<Meta> read_plugin_manifest(const std::filesystem::path& root);

}  // namespace qv::core
