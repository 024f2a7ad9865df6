/*
 * Works out the PATH that agent programs are started with, since the one this process inherited
 * may lack what the user's shell adds. compute asks the login shell, lets compose add well-known
 * folders, and appends the process's own entries; without an answer it composes from the process's
 * PATH alone. The result is computed once and cached, and so is the folder of a Node 24 that
 * openclaw may need in front. The Node look-up itself runs on the cached login PATH, so that one
 * has to come first. prefetch does both on a background thread.
 */
#include "shared/login_path.h"

#include "core/thread.h"

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <vector>

#include "core/process.h"
#include "core/text.h"
#include "core/utf8.h"

namespace qv::shared::login_path {
namespace {

using core::trim_ascii;

// A PATH under construction: entries keep the order in which they first came, and later repeats
// and empty ones are dropped. Adding "/a", "/b", "/a" joins to "/a:/b".
class EntryList {
public:
    void add(std::string entry) {
        // insert copies the entry, so it can still be moved into the list below.
        if (entry.empty() || !seen_.insert(entry).second) return;
        entries_.push_back(std::move(entry));
    }
    std::string joined() const {
        std::string out;
        for (const auto& e : entries_) {
            if (!out.empty()) out.push_back(':');
            out += e;
        }
        return out;
    }

private:
    std::vector<std::string> entries_;
    std::unordered_set<std::string> seen_;
};

std::optional<std::string> env(const char* name) {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return std::string(v);
}

// Process-wide values that are never destroyed: threads may still be
// reading them while the process exits.
struct Cache {
    // Two flags, because computing node calls login_path() inside its own call_once; one shared
    // flag would make that call wait for itself.
    std::once_flag login_once;
    std::string login;
    std::once_flag node_once;
    std::optional<std::string> node;
};

Cache& cache() {
    static Cache* c = new Cache();
    return *c;
}

}  // namespace

// Additions go behind the base, so they do not override what the user's PATH finds first. Without
// canonical forms, base "/usr/bin::/bin" and home "/u" give
// "/usr/bin:/bin:/u/.local/bin:/u/.cargo/bin:/opt/homebrew/bin:/usr/local/bin".
std::string compose(std::string_view base, const std::optional<std::string>& home, bool canonical_forms) {
    EntryList list;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = base.find(':', start);
        const std::string piece(base.substr(start, end == std::string_view::npos ? base.npos : end - start));
        list.add(piece);
        // Only an absolute entry has a canonical form of its own: a relative
        // one would resolve against whatever folder this process runs in.
        if (canonical_forms && !piece.empty() && piece.front() == '/') {
            std::error_code ec;
            // Fails for a folder that does not exist, which then stays in the list as written
            // only. A canonical form equal to the entry is dropped as a repeat.
            const auto canonical = std::filesystem::canonical(piece, ec);
            if (!ec) list.add(canonical.string());
        }
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    if (home && !home->empty()) {
        list.add(*home + "/.local/bin");
        list.add(*home + "/.cargo/bin");
    }
    list.add("/opt/homebrew/bin");
    list.add("/usr/local/bin");
    return list.joined();
}

std::string login_shell() { return env("SHELL").value_or("/bin/zsh"); }

std::optional<std::string> ask_login_shell(std::chrono::milliseconds time_limit) {
    process::Command run;
    // An interactive login shell reads the user's profile and startup files, where PATH is usually
    // set. "command -p" finds printf through the system's default path, even if those files leave
    // PATH broken, and passes over a shell function of that name.
    run.argv = {login_shell(), "-ilc", "command -p printf %s \"$PATH\""};
    run.time_limit = time_limit;
    const auto result = process::run(run);
    if (!result.succeeded()) return std::nullopt;
    const std::string text = utf8::lossy(result.out);
    const std::string_view trimmed = trim_ascii(text);
    // An answer of nothing but white space counts as none, so compute falls back to the process's
    // own PATH.
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

std::string with_own_entries(std::string_view composed, std::string_view own) {
    EntryList list;
    auto each = [](std::string_view text, auto&& fn) {
        std::size_t start = 0;
        for (;;) {
            const std::size_t end = text.find(':', start);
            fn(std::string(text.substr(start, end == std::string_view::npos ? text.npos : end - start)));
            if (end == std::string_view::npos) break;
            start = end + 1;
        }
    };
    each(composed, [&](std::string piece) { list.add(std::move(piece)); });
    each(own, [&](std::string piece) {
        // Relative entries of the process's own PATH are left out, while those in composed stay.
        // With composed "/a:/b" and own "/b:bin:/c" the result is "/a:/b:/c".
        if (!piece.empty() && piece.front() == '/') list.add(std::move(piece));
    });
    return list.joined();
}

std::string compute(bool canonical_forms, std::chrono::milliseconds shell_time_limit) {
    const auto own = env("PATH");
    if (auto asked = ask_login_shell(shell_time_limit))
        return with_own_entries(compose(*asked, env("HOME"), canonical_forms), own.value_or(""));
    return compose(own.value_or(""), env("HOME"), canonical_forms);
}

const std::string& login_path() {
    Cache& c = cache();
    // Callers that arrive during the first computation wait for it, which can take as long as the
    // shell's time limit. A PATH changed later is not noticed.
    std::call_once(c.login_once, [&] { c.login = compute(true); });
    return c.login;
}

void prefetch() {
    // Without a thread it is computed on first use instead.
    if (auto t = core::try_start_thread([] {
            login_path();
            node24_bin_dir();
        }))
        t->detach();
}

std::optional<unsigned> node_major(std::string_view output) {
    std::string_view t = trim_ascii(output);
    while (!t.empty() && t.front() == 'v') t.remove_prefix(1);
    // Cuts at the first dot, or keeps the whole text when there is none: "v24.1.0" leaves "24".
    t = t.substr(0, t.find('.'));
    if (!t.empty() && t.front() == '+') t.remove_prefix(1);
    if (t.empty()) return std::nullopt;
    unsigned long long value = 0;
    for (const char ch : t) {
        if (ch < '0' || ch > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(ch - '0');
        // Tested after each digit, so value stays below 2^32 before the next multiplication and
        // cannot overflow 64 bits.
        if (value > 0xFFFFFFFFull) return std::nullopt;
    }
    return static_cast<unsigned>(value);
}

std::optional<std::string> find_node24_bin_dir(const std::string& path, std::chrono::milliseconds time_limit) {
    process::Command node;
    node.argv = {"node", "-v"};
    node.path = path;
    node.time_limit = time_limit;
    const auto version = process::run(node);
    if (version.succeeded()) {
        const auto major = node_major(utf8::lossy(version.out));
        // Nothing here means no extra folder is needed; the same answer further down means none
        // was found.
        if (major && *major >= 24) return std::nullopt;
    }

    process::Command fnm;
    fnm.argv = {"fnm", "exec", "--using=24", "command", "-v", "node"};
    fnm.path = path;
    fnm.time_limit = time_limit;
    const auto found = process::run(fnm);
    if (!found.succeeded()) return std::nullopt;
    const std::string text = utf8::lossy(found.out);
    const std::string_view program = trim_ascii(text);
    // Anything but an absolute path would put a relative (or empty) entry,
    // that is the current folder, in front of the PATH.
    if (program.empty() || program.front() != '/' || program.find(':') != std::string_view::npos ||
        program.find('\n') != std::string_view::npos)
        return std::nullopt;
    // "/x/bin/node" gives "/x/bin".
    std::string folder = std::filesystem::path(std::string(program)).parent_path().string();
    if (folder.empty()) return std::nullopt;
    return folder;
}

const std::optional<std::string>& node24_bin_dir() {
    Cache& c = cache();
    std::call_once(c.node_once, [&] { c.node = find_node24_bin_dir(login_path()); });
    return c.node;
}

std::string launch_path_with(std::string_view harness, const std::string& login,
                             const std::optional<std::string>& node24_dir) {
    // In front, so that its node is found before an older one on the login PATH.
    if (harness == "openclaw" && node24_dir) return *node24_dir + ":" + login;
    return login;
}

std::string launch_path(std::string_view harness) {
    // Other harnesses skip node24_bin_dir() and so do not wait for the node and fnm runs.
    if (harness == "openclaw") return launch_path_with(harness, login_path(), node24_bin_dir());
    return login_path();
}

}  // namespace qv::shared::login_path
