#include "roster/collect.h"

#include "core/text.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <utility>

#include "core/utf8.h"
#include "core/front_matter.h"

namespace qv::roster {
namespace fs = std::filesystem;

namespace {

// One recursive walk: the folder it walks (its real location), the folders
// it has entered and how deep it is. A walk never follows a link out of its
// folder: a link there to "/" or to a whole other tree would make every scan
// walk it, and list what it holds as the agents' own. A link that stays
// inside is entered once, like the folder it names.
class Walk {
public:
    explicit Walk(const fs::path& root) {
        if (char* real = ::realpath(root.c_str(), nullptr)) {
            root_ = real;
            std::free(real);
        }
    }
    // False when the folder is not a directory, was entered before by this
    // walk, or lies too deep.
    bool enter(const fs::path& dir) {
        if (depth_ >= kMaxWalkDepth || root_.empty()) return false;
        struct stat st {};
        if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
        if (!seen_.emplace(st.st_dev, st.st_ino).second) return false;
        ++depth_;
        return true;
    }
    void leave() { --depth_; }

    // Whether `relative` below `parent` (a folder inside the walked one)
    // still lies inside it: no link on the way, or links that lead back in.
    bool stays_inside(const fs::path& parent, const fs::path& relative) const {
        fs::path at = parent;
        for (const auto& part : relative) {
            at /= part;
            struct stat st {};
            if (::lstat(at.c_str(), &st) != 0) return false;
            if (!S_ISLNK(st.st_mode)) continue;
            char* real = ::realpath((parent / relative).c_str(), nullptr);
            if (!real) return false;
            const std::string target = real;
            std::free(real);
            return target == root_ || root_ == "/" ||
                   (target.size() > root_.size() && target.compare(0, root_.size(), root_) == 0 &&
                    target[root_.size()] == '/');
        }
        return true;
    }

private:
    std::string root_;
    std::set<std::pair<dev_t, ino_t>> seen_;
    int depth_ = 0;
};

// Extension and stem as the file name's text: "a.b.md" -> "md", "a.b";
// ".md" has no extension (a hidden file named "md").
std::pair<std::string, std::string> stem_and_extension(std::string_view name) {
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {std::string(name), {}};
    return {std::string(name.substr(0, dot)), std::string(name.substr(dot + 1))};
}

// The first line that, trimmed, starts with "# ", with every leading "# "
// removed and the rest trimmed.
std::string first_heading(std::string_view text) {
    for (std::string_view line : core::split_lines(text)) {
        std::string_view t = core::trim(line);
        if (!t.starts_with("# ")) continue;
        while (t.starts_with("# ")) t.remove_prefix(2);
        return std::string(core::trim(t));
    }
    return {};
}

// A command file's description from its own "---" block when it has no
// front-matter name.
std::string block_description(std::string_view text) {
    auto block = core::frontmatter_block(text);
    if (!block) return {};
    for (std::size_t i = 0; i < block->size(); ++i) {
        std::string_view line = (*block)[i];
        if (line.empty() || core::starts_with_whitespace(line) || line.size() < 12 || !line.starts_with("description:"))
            continue;
        return core::scalar_value(line.substr(12), *block, i);
    }
    return {};
}

enum class MarkdownKind { agent, command };

void markdown_file(MarkdownKind kind, std::string_view harness, const DirEntry& e, Collection& out) {
    auto [stem, ext] = stem_and_extension(e.name);
    const std::string lext = core::lower_ascii(ext);
    if (lext != "md" && lext != "markdown") return;
    auto text = core::read_text(e.path);
    if (!text) return;
    std::string name, description, author;
    if (auto meta = core::read_frontmatter_text(*text)) {
        name = meta->name;
        description = meta->description;
        author = meta->author;
    } else {
        name = core::trim(utf8::lossy(stem));
        if (name.empty()) return;
        if (kind == MarkdownKind::agent) {
            description = first_heading(*text);
        } else {
            if (name.front() == '_') return;
            description = block_description(*text);
        }
    }
    const char* type = kind == MarkdownKind::agent ? "agent" : "command";
    if (!out.take(std::string(harness) + ":" + type + ":" + out.canonical(e.path))) return;
    out.items.push_back(core::capability(harness, type, name, description, author, e.path, "markdown"));
}

void walk_markdown(MarkdownKind kind, std::string_view harness, const fs::path& folder, Walk& walk, Collection& out) {
    if (!walk.enter(folder)) return;
    for (const auto& e : list_dir(folder)) {
        if (is_dir(e.path)) {
            if (walk.stays_inside(folder, e.name)) walk_markdown(kind, harness, e.path, walk, out);
        } else {
            // One file linked in from elsewhere is taken as it is (read only
            // when it is a regular file of bounded size).
            markdown_file(kind, harness, e, out);
        }
    }
    walk.leave();
}

void walk_skills(std::string_view harness, const fs::path& folder, Walk& walk, Collection& out) {
    if (!walk.enter(folder)) return;
    for (const auto& d : list_dir(folder)) {
        if (!is_dir(d.path)) continue;
        // A skill folder linked in from elsewhere counts; a group or pack
        // elsewhere is not walked.
        if (push_skill(harness, d.path / "SKILL.md", out)) continue;
        if (!walk.stays_inside(folder, d.name)) continue;
        bool any = false;
        for (const auto& c : list_dir(d.path))
            if (is_dir(c.path) && push_skill(harness, c.path / "SKILL.md", out)) any = true;
        if (any) continue;
        for (const char* nested : {".agents/skills", "skills"}) {
            const fs::path inner = d.path / nested;
            if (is_dir(inner) && walk.stays_inside(d.path, nested)) walk_skills(harness, inner, walk, out);
        }
    }
    walk.leave();
}

}  // namespace

const std::string& Collection::canonical(const fs::path& path) {
    auto it = canonical_memo.find(path.native());
    if (it == canonical_memo.end()) it = canonical_memo.emplace(path.native(), core::canonical_key(path)).first;
    return it->second;
}

std::vector<DirEntry> list_dir(const fs::path& folder) {
    std::vector<DirEntry> entries;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return entries;
    while (const dirent* d = ::readdir(dir)) {
        const std::string_view name = d->d_name;
        if (name == "." || name == "..") continue;
        entries.push_back({std::string(name), folder / std::string(name)});
    }
    ::closedir(dir);
    std::sort(entries.begin(), entries.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
    return entries;
}

bool is_dir(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_regular(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string mcp_description(const nlohmann::json& server) {
    if (!server.is_object()) return "mcp server";
    if (auto url = server.find("url"); url != server.end() && url->is_string()) return url->get<std::string>();
    if (auto cmd = server.find("command"); cmd != server.end() && cmd->is_string()) {
        std::string description = cmd->get<std::string>();
        std::string joined;
        if (auto args = server.find("args"); args != server.end() && args->is_array()) {
            for (const auto& a : *args) {
                if (!a.is_string()) continue;
                if (!joined.empty()) joined += ' ';
                joined += a.get_ref<const std::string&>();
            }
        }
        if (!joined.empty()) description += " " + joined;
        return description;
    }
    if (auto type = server.find("type"); type != server.end() && type->is_string()) return type->get<std::string>();
    return "mcp server";
}

void push_mcp_servers(const nlohmann::json& servers, std::string_view harness, const fs::path& config_file,
                      Collection& out) {
    if (!servers.is_object()) return;
    // nlohmann keeps object members in a std::map: ascending byte order.
    for (const auto& [name, server] : servers.items()) {
        if (!out.take(std::string(harness) + ":mcp:" + name)) continue;
        out.items.push_back(core::capability(harness, "mcp", name, mcp_description(server), "", config_file, "mcp"));
    }
}

bool push_skill(std::string_view harness, const fs::path& skill_md, Collection& out) {
    auto text = core::read_text(skill_md);
    if (!text) return false;
    auto meta = core::read_frontmatter_text(*text);
    if (!meta) return false;
    if (out.take(std::string(harness) + ":skill:" + out.canonical(skill_md)))
        out.items.push_back(
            core::capability(harness, "skill", meta->name, meta->description, meta->author, skill_md, "markdown"));
    return true;
}

void scan_skill_dir(std::string_view harness, const fs::path& folder, Collection& out) {
    Walk walk(folder);
    walk_skills(harness, folder, walk, out);
}

void scan_agent_dir(std::string_view harness, const fs::path& folder, Collection& out) {
    Walk walk(folder);
    walk_markdown(MarkdownKind::agent, harness, folder, walk, out);
}

void scan_command_dir(std::string_view harness, const fs::path& folder, Collection& out) {
    Walk walk(folder);
    walk_markdown(MarkdownKind::command, harness, folder, walk, out);
}

void scan_memory(std::string_view harness, std::string_view label, const fs::path& file, Collection& out) {
    if (!is_regular(file)) return;
    if (!out.take(std::string(harness) + ":memory:" + out.canonical(file))) return;
    out.items.push_back(core::capability(harness, "memory", label, "", "", file, "memory"));
}

void scan_memory_topics(std::string_view harness, const fs::path& folder, Collection& out) {
    for (const auto& e : list_dir(folder)) {
        auto [stem, ext] = stem_and_extension(e.name);
        if (ext != "md" || e.name == "MEMORY.md") continue;
        if (!out.take(std::string(harness) + ":memory:" + out.canonical(e.path))) continue;
        std::string name = utf8::lossy(stem), description;
        if (auto text = core::read_text(e.path)) {
            if (auto meta = core::read_frontmatter_text(*text)) {
                name = meta->name;
                description = meta->description;
            }
        }
        out.items.push_back(core::capability(harness, "memory", name, description, "", e.path, "memory"));
    }
}

void push_plugin(std::string_view harness, std::string_view name, std::string_view fallback_description,
                 const fs::path& root, Collection& out) {
    if (!out.take(std::string(harness) + ":plugin:" + std::string(name))) return;
    std::string description, author;
    if (auto manifest = core::read_plugin_manifest(root)) {
        const std::string& d = manifest->description;
        description = core::trim(std::string_view(d).substr(0, d.find('\n')));
        author = manifest->author;
    }
    if (description.empty()) description = fallback_description;
    out.items.push_back(core::capability(harness, "plugin", name, description, author, root, "plugin"));
}

}  // namespace qv::roster
