/*
 * Builds the roster of a user and, optionally, one project folder. scan_all() finds the home
 * folder, collect_all() lets the scanners append items to one Collection in a fixed order, and
 * merge() turns that into the final list. The order matters, because merge() keeps the first item
 * of a group and takes only the harness names from later ones. It also names the pack or plugin an
 * item belongs to, before it sorts by type, pack and name. A configuration file that cannot be
 * read or does not hold an object adds nothing.
 */
#include "roster/scan.h"

#include <algorithm>
#include <map>
#include <numeric>
#include <string>
#include <utility>

#include "core/data_dir.h"
#include "roster/collect.h"
#include "core/front_matter.h"
#include "roster/sources.h"
#include "roster/toml_json.h"

namespace qv::roster {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kConnectorDescription = "Remote connector of Claude's web application";
constexpr std::string_view kHarnessSeparator = " \u00b7 ";

// Empty parts are dropped, so a trailing separator makes no difference: "/a/b/" and "/a/b" both
// give "/", "a", "b".
std::vector<std::string> components(const fs::path& p) {
    std::vector<std::string> out;
    for (const auto& c : p)
        if (!c.empty()) out.push_back(c.native());
    return out;
}

// The folder and its ancestors, nearest first, up to the first that holds a
// ".git" entry of any kind, or up to the root.
std::vector<fs::path> project_ancestors(fs::path p) {
    std::vector<fs::path> out;
    for (int guard = 0; guard < 4096; ++guard) {
        out.push_back(p);
        std::error_code ec;
        // symlink_status() does not follow links, so a ".git" file or a dangling link ends the
        // walk too; if the check fails, the entry counts as absent. From /u/p/src, with /u/p/.git
        // present, the result is /u/p/src and /u/p.
        if (fs::exists(fs::symlink_status(p / ".git", ec))) break;
        fs::path parent = p.parent_path();
        if (parent.empty() || parent == p) break;
        p = std::move(parent);
    }
    return out;
}

// Drops trailing separators ("/a/b/" -> "/a/b"), keeping a lone "/".
fs::path without_trailing_slash(std::string_view text) {
    while (text.size() > 1 && text.back() == '/') text.remove_suffix(1);
    return fs::path(text);
}

void claude_plugins(const fs::path& home, Collection& out) {
    auto doc = core::read_json(home / ".claude/plugins/installed_plugins.json");
    if (!doc || !doc->is_object()) return;
    auto plugins = doc->find("plugins");
    if (plugins == doc->end() || !plugins->is_object()) return;
    for (const auto& [key, value] : plugins->items()) {
        const auto at = key.find('@');
        const std::string name = key.substr(0, at);
        // The key "lint@shop@2" gives the name "lint" and the fallback "shop"; a plain "lint"
        // keeps "plugin".
        std::string fallback = "plugin";
        if (at != std::string::npos) {
            const auto next = key.find('@', at + 1);
            fallback = key.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1);
        }
        if (!value.is_array() || value.empty()) continue;
        bool first = true;
        for (const auto& install : value) {
            if (!install.is_object()) continue;
            auto ip = install.find("installPath");
            if (ip == install.end() || !ip->is_string()) continue;
            const std::string& install_path = ip->get_ref<const std::string&>();
            if (install_path.find('\0') != std::string::npos) continue;
            const fs::path root = install_path;
            scan_agent_dir("claude", root / "agents", out);
            scan_skill_dir("claude", root / "skills", out);
            scan_command_dir("claude", root / "commands", out);
            // Each install with a usable path has its agents, skills and commands scanned, but
            // only the first such install is handed to push_plugin(). Entries skipped above do not
            // count as the first.
            if (first) push_plugin("claude", name, fallback, root, out);
            first = false;
        }
    }
}

// The cache is laid out as market/plugin/version, and one version folder stands for the plugin:
// the first in listing order whose manifest can be read, or else the first of them. A plugin
// without a version folder is skipped.
void codex_plugins(const fs::path& home, Collection& out) {
    for (const auto& market : list_dir(home / ".codex/plugins/cache")) {
        if (!is_dir(market.path)) continue;
        for (const auto& plugin : list_dir(market.path)) {
            if (!is_dir(plugin.path)) continue;
            std::optional<fs::path> root, first_version;
            for (const auto& version : list_dir(plugin.path)) {
                if (!is_dir(version.path)) continue;
                if (!first_version) first_version = version.path;
                if (core::read_plugin_manifest(version.path)) {
                    root = version.path;
                    break;
                }
            }
            if (!root) root = first_version;
            if (!root) continue;
            push_plugin("codex", core::path_text(plugin.name), core::path_text(market.name), *root, out);
            scan_skill_dir("codex", *root / "skills", out);
            for (const auto& x : list_dir(*root / "skills"))
                if (is_dir(x.path)) scan_agent_dir("codex", x.path / "agents", out);
        }
    }
}

// One file feeds three groups: the user's servers, the servers under the project's own entry, and
// the names in claudeAiMcpEverConnected. The project entry is looked up by exact text, so
// `project` must be spelled as the file spells it.
void claude_json(const fs::path& home, std::optional<std::string_view> project, Collection& out) {
    const fs::path file = home / ".claude.json";
    auto doc = core::read_json(file);
    if (!doc || !doc->is_object()) return;
    if (auto s = doc->find("mcpServers"); s != doc->end()) push_mcp_servers(*s, "claude", file, out);
    if (project) {
        if (auto projects = doc->find("projects"); projects != doc->end() && projects->is_object()) {
            if (auto entry = projects->find(std::string(*project)); entry != projects->end() && entry->is_object()) {
                if (auto s = entry->find("mcpServers"); s != entry->end()) push_mcp_servers(*s, "claude", file, out);
            }
        }
    }
    if (auto ever = doc->find("claudeAiMcpEverConnected"); ever != doc->end() && ever->is_array()) {
        for (const auto& e : *ever) {
            if (!e.is_string()) continue;
            const std::string& name = e.get_ref<const std::string&>();
            if (!out.take("claude:mcp:" + name)) continue;
            out.items.push_back(core::capability("claude", "mcp", name, kConnectorDescription, "", file, "mcp"));
        }
    }
}

void mcp_json(const fs::path& file, std::string_view harness, Collection& out) {
    auto doc = core::read_json(file);
    if (!doc || !doc->is_object()) return;
    if (auto s = doc->find("mcpServers"); s != doc->end()) push_mcp_servers(*s, harness, file, out);
}

void codex_config(const fs::path& home, Collection& out) {
    const fs::path file = home / ".codex/config.toml";
    auto text = core::read_text(file);
    if (!text) return;
    // Converted to JSON so that push_mcp_servers() can read these servers like the others; the
    // table is called mcp_servers here, not mcpServers.
    auto doc = toml_to_json(*text);
    if (!doc || !doc->is_object()) return;
    if (auto s = doc->find("mcp_servers"); s != doc->end()) push_mcp_servers(*s, "codex", file, out);
}

// The numbered order decides which item survives: when ~/.claude/skills and ~/.agents/skills yield
// items with the same canonical path, step 1 comes before step 4, so merge() keeps the Claude item
// and only adds "codex" to its harnesses. Without an existing project folder the project steps are
// skipped.
Collection collect_all(std::string_view folder, const Sources& sources, const fs::path& home) {
    std::optional<fs::path> project;
    std::optional<std::string_view> project_text;
    // A NUL byte would cut the path short at every system call.
    if (!folder.empty() && folder.find('\0') == std::string_view::npos && is_dir(fs::path(folder))) {
        // Trailing separators go because the parent of "/a/b/" is "/a/b", so the walk over
        // ancestors would visit the folder twice. `project_text` keeps the received spelling for
        // the lookups by text.
        project = without_trailing_slash(folder);
        project_text = folder;
    }
    Collection out;
    scan_skill_dir("claude", home / ".claude/skills", out);                               // 1
    scan_command_dir("claude", home / ".claude/commands", out);                           // 2
    if (project) {                                                                         // 3
        scan_skill_dir("claude", *project / ".claude/skills", out);
        scan_agent_dir("claude", *project / ".claude/agents", out);
        scan_command_dir("claude", *project / ".claude/commands", out);
    }
    scan_skill_dir("codex", home / ".agents/skills", out);                                // 4
    scan_skill_dir("codex", "/etc/codex/skills", out);                                     // 5
    if (project)                                                                           // 6
        for (const auto& dir : project_ancestors(*project)) scan_skill_dir("codex", dir / ".agents/skills", out);
    scan_skill_dir("codex", home / ".codex/skills", out);                                 // 7
    scan_skill_dir("gemini", home / ".gemini/skills", out);                               // 8
    scan_agent_dir("claude", home / ".claude/agents", out);                               // 9
    scan_agent_dir("gemini", home / ".gemini/agents", out);                               // 10
    if (project) scan_agent_dir("gemini", *project / ".gemini/agents", out);               // 11
    if (sources.openclaw) sources.openclaw->collect(out);                                 // 12
    if (sources.staff) sources.staff->collect(out);                                       // 13
    // Listed once for two steps: step 14 takes the skills and agents, step 23 adds the extensions
    // themselves.
    const auto extensions = list_dir(home / ".gemini/extensions");
    for (const auto& ext : extensions) {                                                   // 14
        if (!is_dir(ext.path)) continue;
        scan_skill_dir("gemini", ext.path / "skills", out);
        scan_agent_dir("gemini", ext.path / "agents", out);
    }
    claude_json(home, project_text, out);                                                  // 15
    if (project) mcp_json(*project / ".mcp.json", "project", out);                         // 16
    mcp_json(home / ".gemini/settings.json", "gemini", out);                               // 17
    codex_config(home, out);                                                               // 18
    scan_memory("claude", "User memory", home / ".claude/CLAUDE.md", out);                // 19
    scan_memory("codex", "User memory", home / ".codex/AGENTS.md", out);
    if (project) {
        scan_memory("claude", "Project memory", *project / "CLAUDE.md", out);
        scan_memory("codex", "Project memory", *project / "AGENTS.md", out);
    }
    scan_memory_topics("codex", home / ".codex/memories", out);                           // 20
    if (project_text) scan_memory_topics("claude", claude_project_memory(home, *project_text), out);
    claude_plugins(home, out);                                                             // 21
    codex_plugins(home, out);                                                              // 22
    for (const auto& ext : extensions)                                                     // 23
        if (is_dir(ext.path)) push_plugin("gemini", core::path_text(ext.name), "gemini", ext.path, out);
    return out;
}

struct Group {
    std::string canonical;
    std::size_t first = 0;               // index of the kept item
    std::vector<std::string> harnesses;  // distinct, in order of first appearance
};

// Moves the kept items out of `collected`, so its items must not be used afterwards. The work goes
// in passes: group, order by path, gather the plugins, attribute, then sort for output.
std::vector<core::Capability> merge(Collection& collected) {
    std::vector<core::Capability>& items = collected.items;
    std::vector<Group> groups;
    std::map<std::string, std::size_t> by_key;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const core::Capability& c = items[i];
        std::string canonical = c.path.empty() ? std::string() : collected.canonical(c.path);
        std::string key = canonical;
        // MCP items can share one configuration file as their path, so the name is added behind a
        // NUL, which no path contains. Servers "db" and "web" of one file stay apart; a second
        // "db" there joins the first.
        if (c.type == "mcp") key += std::string(1, '\0') + c.name;
        // Items without a path (an OpenClaw agent without a folder) would all
        // fall into one group; each keeps a group of its own instead.
        if (c.path.empty()) key = std::string(1, '\x01') + c.type + '\0' + c.handle + '\0' + c.name;
        auto [it, fresh] = by_key.emplace(std::move(key), groups.size());
        if (fresh) groups.push_back(Group{std::move(canonical), i, {}});
        auto& hs = groups[it->second].harnesses;
        if (std::find(hs.begin(), hs.end(), c.harness) == hs.end()) hs.push_back(c.harness);
    }
    std::vector<std::size_t> order(groups.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    // This order settles two later choices: which of several enclosing plugins is tried first
    // (/x/a before /x/a/b), and how items with equal type, pack and name are arranged at the end.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        const Group& ga = groups[a];
        const Group& gb = groups[b];
        if (ga.canonical != gb.canonical) return ga.canonical < gb.canonical;
        return items[ga.first].name < items[gb.first].name;
    });

    struct Plugin {
        fs::path root;
        std::string name, author;
    };
    std::vector<Plugin> plugins;
    // The plugins are copied out first, because the next loop moves the items away.
    for (std::size_t g : order) {
        const core::Capability& c = items[groups[g].first];
        if (c.type == "plugin") plugins.push_back({fs::path(groups[g].canonical), c.name, c.author});
    }

    std::vector<core::Capability> out;
    out.reserve(order.size());
    for (std::size_t g : order) {
        Group& group = groups[g];
        core::Capability c = std::move(items[group.first]);
        // Sorted so that the label does not depend on scan order: "codex" found before "claude"
        // still puts "claude" first.
        std::sort(group.harnesses.begin(), group.harnesses.end());
        std::string harness;
        for (std::size_t i = 0; i < group.harnesses.size(); ++i) {
            if (i) harness += kHarnessSeparator;
            harness += group.harnesses[i];
        }
        c.harness = std::move(harness);
        const fs::path canonical(group.canonical);
        // The pack folder's last component is the name: /h/skills/pk/a/SKILL.md gives "pk". With
        // no pack folder, c.pack keeps the value it came with.
        if (auto pack = derive_pack_root(canonical)) {
            const auto parts = components(*pack);
            c.pack = parts.empty() || *pack == pack->root_path() ? std::string() : core::path_text(parts.back());
        }
        // Without a pack, an item strictly inside a plugin's root takes the plugin's name: with
        // the root /p/lint, /p/lint/agents/x.md belongs to it, while an item at /p/lint itself
        // does not. Plugin items are left out, and an author already set is not replaced.
        if (c.pack.empty() && c.type != "plugin" && !group.canonical.empty()) {
            for (const auto& p : plugins) {
                if (components(p.root) == components(canonical) || !starts_with_components(canonical, p.root))
                    continue;
                c.pack = p.name;
                if (c.author.empty()) c.author = p.author;
                break;
            }
        }
        out.push_back(std::move(c));
    }
    std::stable_sort(out.begin(), out.end(), [](const core::Capability& a, const core::Capability& b) {
        if (a.type != b.type) return a.type < b.type;
        if (a.pack != b.pack) return a.pack < b.pack;
        return a.name < b.name;
    });
    return out;
}

}  // namespace

// The pointers are borrowed from process-wide objects, which scans on several threads share.
Sources default_sources() { return Sources{&openclaw_source(), &staff_source()}; }

std::vector<core::Capability> scan_all(std::string_view folder) { return scan_all(folder, default_sources()); }

std::vector<core::Capability> scan_all(std::string_view folder, const Sources& sources) {
    const auto home = core::home();
    // Without a home folder the project is not scanned either.
    if (!home) return {};
    Collection collected = collect_all(folder, sources, *home);
    return merge(collected);
}

// Comparing whole components keeps /a/bc from counting as inside /a/b, as a text prefix would. The
// size test comes first because std::equal() reads as many parts of `a` as `b` has.
bool starts_with_components(const fs::path& inner, const fs::path& outer) {
    const auto a = components(inner);
    const auto b = components(outer);
    return b.size() <= a.size() && std::equal(b.begin(), b.end(), a.begin());
}

// Walks up from `p` and tests each folder named "skills", nearest first, until one yields a pack
// or the top is reached. `child` is the folder visited just before, directly below `a`.
std::optional<fs::path> derive_pack_root(const fs::path& p) {
    const fs::path p_parent = p.parent_path();
    std::optional<fs::path> child;
    fs::path a = p;
    for (int guard = 0; guard < 4096; ++guard) {
        const auto parts = components(a);
        std::optional<fs::path> b;
        const std::size_t n = parts.size();
        if (n >= 2 && parts[n - 2] == ".agents" && parts[n - 1] == "skills")
            b = a.parent_path();
        else if (n >= 1 && parts[n - 1] == "skills")
            b = a;
        if (b) {
            const fs::path bp = b->parent_path();
            const auto grand = components(bp.parent_path());
            // The nested layout: for /h/skills/pk/skills/a/SKILL.md, `b` is /h/skills/pk/skills
            // and the pack is /h/skills/pk. With .agents/skills, `b` is the .agents folder, so the
            // same two steps up reach the outer "skills".
            if (bp != b && bp.parent_path() != bp && !grand.empty() && grand.back() == "skills") return bp;
            // The group folder counts as a pack only if the item lies deeper in it:
            // /h/skills/pk/a/SKILL.md gives /h/skills/pk, but for /h/skills/a/SKILL.md the file's
            // parent is `child` itself, so there is no pack at this level.
            if (child && starts_with_components(p_parent, *child) && components(p_parent) != components(*child))
                return child;
        }
        fs::path parent = a.parent_path();
        if (parent.empty() || parent == a) return std::nullopt;
        child = a;
        a = std::move(parent);
    }
    return std::nullopt;
}

fs::path claude_project_memory(const fs::path& home, std::string_view folder) {
    // "/home/u/my.app" becomes "-home-u-my-app". Replacing the leading '/' matters for the join
    // below, where an absolute right side would discard the home part. Different folders can share
    // a result: "/a/b" and "/a.b" both give "-a-b".
    std::string mangled(folder);
    for (char& c : mangled)
        if (c == '/' || c == '.') c = '-';
    return home / ".claude/projects" / mangled / "memory";
}

}  // namespace qv::roster
