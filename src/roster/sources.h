// The two catalogue sources that do not read the coding agents' own files:
// the agents OpenClaw reports through its command line, and the staff seats.
// Each keeps one cache with a lock of its own; a scan never holds both.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/capability.h"
#include "roster/collect.h"

namespace qv::roster {

// --- OpenClaw ------------------------------------------------------------------
class OpenClawSource {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    // The PATH OpenClaw runs with (shared::login_path::launch_path in the program).
    using LaunchPath = std::function<std::string(std::string_view harness)>;

    static constexpr std::chrono::seconds kFresh{30};
    // The command answers from local state; one that hangs must not hold a
    // scan (and with it the page's catalogue) for ever.
    static constexpr std::chrono::seconds kTimeLimit{10};

    struct Options {
        Clock now;               // default: steady_clock::now
        LaunchPath launch_path;  // default: shared::login_path::launch_path
        std::chrono::milliseconds time_limit = kTimeLimit;
    };

    OpenClawSource();
    explicit OpenClawSource(Options options);

    // Appends the agents of a list at most 30 s old, or runs
    // `openclaw agents list --json` when it is installed; key
    // "openclaw:agent:" + id.
    void collect(Collection& out);

    // How many times the command has been started (for tests and benches).
    int runs() const;

private:
    Options options_;
    mutable std::mutex mu_;
    std::optional<std::chrono::steady_clock::time_point> filled_;
    std::vector<core::Capability> cache_;
    int runs_ = 0;
};

// The items of the JSON text that `openclaw agents list --json` printed,
// appended to `out` for keys not taken yet; nothing when it is not an array.
// Returns the appended items (the new cache list) or nothing.
std::optional<std::vector<core::Capability>> openclaw_items(std::string_view json_text, Collection& out);

// --- Staff seats ---------------------------------------------------------------
class StaffSource {
public:
    // Appends the seats, rebuilding the cached list when the fingerprint of
    // the seat folders (or the seats' change counter) has moved; key
    // "staff:agent:" + canonical seat folder.
    void collect(Collection& out);
    // Forgets the list: the next scan rebuilds it.
    void clear();
    // How many times the list has been rebuilt.
    int rebuilds() const;

private:
    mutable std::mutex mu_;
    bool filled_ = false;
    std::uint64_t fingerprint_ = 0;
    std::uint64_t generation_ = 0;
    std::vector<core::Capability> cache_;
    int rebuilds_ = 0;
};

// XOR over the seat folders of a 64-bit hash of (folder path, character.md
// mtime ns, avatar.png mtime ns); 0 without seats.
std::uint64_t staff_fingerprint();

// The roster item of one seat folder, or nothing when its character.md
// cannot be read or has no front-matter name.
std::optional<core::Capability> staff_item(const std::filesystem::path& seat);

// A seat's scope with "~" expanded against `home`; empty when it names the
// seat folder itself.
std::string expand_scope(std::string_view scope, const std::filesystem::path& home,
                         const std::filesystem::path& seat);

// The process-wide sources the program's scans use.
OpenClawSource& openclaw_source();
StaffSource& staff_source();

}  // namespace qv::roster
