/*
 * Appends two groups of agents to a scan's Collection: those parsed from the JSON a command
 * prints, and those built from seat folders on disk. Each collect first decides whether its cached
 * list still holds, by age for the command and by a fingerprint plus a change counter for the
 * seats, and refills it if not. The caches outlive a scan, while the duplicate check made through
 * take belongs to the Collection of one scan. A refill that fails on the command side leaves the
 * old list and its time alone, so the next scan tries again.
 */
#include "roster/sources.h"

#include <sys/stat.h>

#include "core/data_dir.h"
#include "core/json_decode.h"
#include "core/process.h"
#include "shared/agents.h"
#include "shared/login_path.h"
#include "core/front_matter.h"
#include "shared/seat_layout.h"

namespace qv::roster {
namespace fs = std::filesystem;

// --- OpenClaw ------------------------------------------------------------------

OpenClawSource::OpenClawSource() : OpenClawSource(Options{}) {}

// Only functions left unset get a default, so a caller can replace the clock alone and keep the
// real path lookup.
OpenClawSource::OpenClawSource(Options options) : options_(std::move(options)) {
    if (!options_.now) options_.now = [] { return std::chrono::steady_clock::now(); };
    if (!options_.launch_path) options_.launch_path = [](std::string_view h) { return shared::login_path::launch_path(h); };
}

int OpenClawSource::runs() const {
    std::lock_guard lock(mu_);
    return runs_;
}

std::optional<std::vector<core::Capability>> openclaw_items(std::string_view json_text, Collection& out) {
    auto doc = json_decode::parse_strict(json_text);
    if (!doc || !doc->is_array()) return std::nullopt;
    std::vector<core::Capability> fresh;
    for (const auto& e : *doc) {
        // The pointer returned leads into doc and holds only while doc lives. A missing key, a
        // value that is not a string and an element that is not an object all give null.
        auto text = [&](const char* key) -> const std::string* {
            if (!e.is_object()) return nullptr;
            auto it = e.find(key);
            return it != e.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
        };
        const std::string id = text("id") ? *text("id") : std::string();
        const std::string* identity = text("identityName");
        // An empty identityName counts as absent: id "main" with identityName "" is listed as
        // "main".
        const std::string name = identity && !identity->empty() ? *identity : id;
        if (!out.take("openclaw:agent:" + id)) continue;
        const std::string description = text("model") ? *text("model") : std::string("openclaw agent");
        const std::string dir = text("agentDir") ? *text("agentDir") : std::string();
        core::Capability c = core::capability("openclaw", "agent", name, description, "", dir, "openclaw");
        c.handle = id;
        // Copied here first, because the move on the next line leaves c without its contents.
        out.items.push_back(c);
        fresh.push_back(std::move(c));
    }
    return fresh;
}

void OpenClawSource::collect(Collection& out) {
    {
        std::lock_guard lock(mu_);
        // filled_ tells "never asked" from "asked and got no agents", so an empty list is cached
        // too. An age of exactly 30 s is already stale.
        if (filled_ && options_.now() - *filled_ < kFresh) {
            for (const auto& c : cache_)
                if (out.take("openclaw:agent:" + c.handle)) out.items.push_back(c);
            return;
        }
    }
    // The command runs without the lock: two scans that both find the list
    // stale may both run it, and the later answer wins.
    const std::string path = options_.launch_path("openclaw");
    // filled_ is not set here, so each scan looks again and a fresh install shows up without
    // waiting out a cache period.
    if (!shared::installed_on(path, "openclaw")) return;
    process::Command cmd;
    cmd.argv = {"openclaw", "agents", "list", "--json"};
    cmd.path = path;
    cmd.time_limit = options_.time_limit;
    {
        std::lock_guard lock(mu_);
        // Counted before the start, so runs that fail or time out are included.
        ++runs_;
    }
    const auto result = process::run(cmd);
    // A run cut short by the time limit printed a partial answer at best.
    if (!result.started || result.timed_out) return;
    auto fresh = openclaw_items(result.out, out);
    if (!fresh) return;
    std::lock_guard lock(mu_);
    // The time is read after the command has ended, so a slow run does not use up part of the
    // list's 30 s.
    filled_ = options_.now();
    cache_ = std::move(*fresh);
}

// --- Staff seats ---------------------------------------------------------------

namespace {

// A file that cannot be examined gives 0, so creating or deleting avatar.png moves the fingerprint
// just as an edit does. With 2 s and 5 ns the result is 2000000005.
std::uint64_t mtime_ns(const fs::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return 0;
    return static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000000000ull + static_cast<std::uint64_t>(st.st_mtim.tv_nsec);
}

// FNV-1a, 64 bits.
struct Fnv {
    std::uint64_t h = 0xcbf29ce484222325ull;
    void bytes(const void* data, std::size_t n) {
        const auto* p = static_cast<const unsigned char*>(data);
        for (std::size_t i = 0; i < n; ++i) {
            h ^= p[i];
            h *= 0x100000001b3ull;
        }
    }
    // Hashes the value's bytes in the machine's own order, which is enough for comparing results
    // on one machine.
    void u64(std::uint64_t v) { bytes(&v, sizeof v); }
};

// Paths equal component by component ("a/b/" is "a/b", "a/./b" is "a/b").
bool same_components(const fs::path& a, const fs::path& b) {
    // Works on the text alone: links are not resolved and ".." is kept, so "a/../b" does not equal
    // "b".
    auto parts = [](const fs::path& p) {
        std::vector<std::string> out;
        for (const auto& c : p) {
            if (c.empty() || c == ".") continue;
            out.push_back(c.native());
        }
        return out;
    };
    return parts(a) == parts(b);
}

}  // namespace

std::uint64_t staff_fingerprint() {
    std::uint64_t fp = 0;
    for (const auto& seat : shared::seat_folders()) {
        Fnv h;
        h.bytes(seat.native().data(), seat.native().size());
        h.u64(0);  // separates the path from the times
        h.u64(mtime_ns(seat / "character.md"));
        h.u64(mtime_ns(seat / "avatar.png"));
        // XOR makes the result independent of the order in which the folders are listed.
        fp ^= h.h;
    }
    return fp;
}

std::string expand_scope(std::string_view scope, const fs::path& home, const fs::path& seat) {
    if (scope.empty()) return {};
    fs::path expanded;
    if (scope.front() == '~') {
        std::string_view rest = scope.substr(1);
        // The slash has to go because joining an absolute path would discard home: "~/work" with
        // home "/home/u" becomes "work" and then "/home/u/work".
        if (rest.starts_with("/")) rest.remove_prefix(1);
        expanded = home / fs::path(rest);
    } else {
        expanded = fs::path(scope);
    }
    if (same_components(expanded, seat)) return {};
    return core::path_text(expanded);
}

std::optional<core::Capability> staff_item(const fs::path& seat) {
    const fs::path character = seat / "character.md";
    auto text = core::read_text(character);
    if (!text) return std::nullopt;
    auto meta = core::read_frontmatter_text(*text);
    if (!meta) return std::nullopt;
    core::Capability c = core::capability("", "agent", meta->name, meta->description, "Staff", character, "markdown");
    c.dir = core::path_text(seat);
    c.created_ms = shared::birth_ms(seat);
    c.character_body = shared::strip_staff_frontmatter(*text);
    // The notice becomes part of the body handed on, not of character.md. For updates a and b it
    // reads "Pending updates: a, b", set off by one blank line whatever white space the body ended
    // with.
    if (auto pending = shared::pending_updates(seat); !pending.empty()) {
        std::string body(core::trim_end(c.character_body));
        body += "\n\nPending updates: ";
        for (std::size_t i = 0; i < pending.size(); ++i) {
            if (i) body += ", ";
            body += pending[i];
        }
        body += " \u2014 process per mechanics.md's Updates section before anything else this session.";
        c.character_body = std::move(body);
    }
    c.face = meta->face;
    c.born = meta->name != "Unnamed";
    c.avatar = is_regular(seat / "avatar.png");
    // Without a home folder the scope keeps its default, even when it has no "~" in it.
    if (auto home = core::home()) c.scope = expand_scope(meta->scope, *home, seat);
    return c;
}

void StaffSource::collect(Collection& out) {
    if (!shared::staff_root()) return;
    // Both marks are read before the folders are. A seat that changes during the rebuild is then
    // stored under the older marks, and the next scan sees a difference and rebuilds; marks read
    // afterwards would hide that change.
    const std::uint64_t fp = staff_fingerprint();
    const std::uint64_t generation = shared::staff_generation();
    std::lock_guard lock(mu_);
    if (!filled_ || fp != fingerprint_ || generation != generation_) {
        std::vector<core::Capability> fresh;
        for (const auto& seat : shared::seat_folders())
            if (auto item = staff_item(seat)) fresh.push_back(std::move(*item));
        cache_ = std::move(fresh);
        fingerprint_ = fp;
        generation_ = generation;
        filled_ = true;
        ++rebuilds_;
    }
    // The cache holds every seat that could be read, and take is asked only here, so a seat
    // refused in one scan can still appear in another.
    for (const auto& c : cache_)
        if (out.take("staff:agent:" + out.canonical(c.dir))) out.items.push_back(c);
}

void StaffSource::clear() {
    std::lock_guard lock(mu_);
    // The old fingerprint may stay, since filled_ is tested before it.
    filled_ = false;
    cache_.clear();
}

int StaffSource::rebuilds() const {
    std::lock_guard lock(mu_);
    return rebuilds_;
}

OpenClawSource& openclaw_source() {
    // Built on the first call, with initialization the language makes thread-safe, so all callers
    // share one cache and one lock.
    static OpenClawSource source;
    return source;
}

StaffSource& staff_source() {
    static StaffSource source;
    return source;
}

}  // namespace qv::roster
