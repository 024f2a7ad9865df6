/*
 * Decides what the page may have opened. known_source() accepts a path only if it matches an item
 * of the given roster or an item's pack folder, harness_root() maps three names to folders under
 * home, and marketplace_url_allowed() checks a URL against the host table.
 */
#include "roster/open.h"

#include "core/data_dir.h"
#include "core/url_host.h"
#include "roster/collect.h"
#include "roster/marketplace_hosts.h"
#include "core/front_matter.h"
#include "roster/scan.h"

namespace qv::roster {
namespace fs = std::filesystem;

namespace {

// A path that cannot be resolved gives nothing, so two such paths never compare equal.
std::optional<fs::path> resolved(const fs::path& p) {
    if (p.empty()) return std::nullopt;
    std::error_code ec;
    fs::path c = fs::canonical(p, ec);
    if (ec) return std::nullopt;
    return c;
}

}  // namespace

std::optional<std::string> known_source(std::string_view path, const std::vector<core::Capability>& items) {
    if (path.empty() || path.find('\0') != std::string_view::npos) return std::nullopt;
    const auto t = resolved(fs::path(path));
    for (const auto& item : items) {
        if (item.path == path) return t ? t->native() : std::string(path);
        // An unresolvable request can match by its text alone.
        if (!t) continue;
        if (auto c = resolved(fs::path(item.path)); c && *c == *t) return t->native();
        // For an item /h/skills/pk/a/SKILL.md this also admits /h/skills/pk.
        if (auto pack = derive_pack_root(fs::path(core::canonical_key(std::string_view(item.path))))) {
            if (auto c = resolved(*pack); c && *c == *t) return t->native();
        }
    }
    return std::nullopt;
}

bool source_is_known(std::string_view path, std::string_view folder) {
    return known_source(path, scan_all(folder)).has_value();
}

std::optional<fs::path> harness_root(std::string_view harness) {
    // Only these names select a folder; the received text is not put into the path.
    const char* folder = harness == "claude" ? ".claude" : harness == "codex" ? ".codex" : harness == "gemini" ? ".gemini" : nullptr;
    if (!folder) return std::nullopt;
    auto home = core::home();
    if (!home) return std::nullopt;
    fs::path root = *home / folder;
    if (!is_dir(root)) return std::nullopt;
    return root;
}

bool marketplace_url_allowed(std::string_view url) {
    return url_host::host_allowed(url, "https://", marketplace_hosts());
}

}  // namespace qv::roster
