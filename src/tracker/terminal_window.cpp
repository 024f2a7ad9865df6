/*
 * Turns what is known of a terminal into a desktop window to raise, and lists the programs that
 * can open a new one. tty_device yields the device number, terminal_processes looks for it among
 * the processes it reads and collects the candidate owners, and find_window matches these against
 * the desktop's windows, so the order of the candidates decides which window wins. Nothing is kept
 * between calls. tty_device and find_window give the reason for an empty result when the caller
 * passes `why`.
 */
#include "tracker/terminal_window.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <charconv>
#include <map>
#include <set>

#include "core/files.h"
#include "shared/hosts.h"

namespace qv::tracker {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxProcesses = 1u << 16;  // entries of /proc looked at
// Processes come and go while /proc is read, so the parent links collected need not form a proper
// tree; the limit ends a walk even if they loop.
constexpr int kMaxDepth = 64;                    // parents walked per process

struct Proc {
    std::int64_t ppid = 0;
    std::int64_t tty_nr = 0;
};

// Fields of /proc/<pid>/stat after the command name, which is in
// parentheses and may itself hold blanks and parentheses.
std::optional<Proc> read_stat(const fs::path& file) {
    auto r = files::read_file(file);
    if (r.state != files::ReadState::ok) return std::nullopt;
    // Searched from the end, since the name may hold a ')': "42 (a) b) S 1 42 42 34819" leaves " S
    // 1 42 42 34819", whose second field is the parent, 1, and whose fifth is the terminal, 34819.
    const auto close = r.bytes.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::vector<std::string_view> fields;
    std::string_view rest(r.bytes);
    rest.remove_prefix(close + 1);
    while (!rest.empty() && fields.size() < 5) {
        const auto start = rest.find_first_not_of(' ');
        if (start == std::string_view::npos) break;
        rest.remove_prefix(start);
        const auto end = rest.find(' ');
        fields.push_back(rest.substr(0, end));
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end);
    }
    // state, ppid, pgrp, session, tty_nr
    if (fields.size() < 5) return std::nullopt;
    Proc p;
    auto num = [](std::string_view s, std::int64_t& out) {
        auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
        return ec == std::errc() && ptr == s.data() + s.size();
    };
    if (!num(fields[1], p.ppid) || !num(fields[4], p.tty_nr)) return std::nullopt;
    return p;
}

// The kernel's encoding of a device number in tty_nr.
std::int64_t tty_nr_of(dev_t device) {
    const auto maj = static_cast<std::int64_t>(major(device));
    const auto min = static_cast<std::int64_t>(minor(device));
    // The low 8 bits of the minor stay at the bottom, the major starts at bit 8 and the rest of
    // the minor moves up to bit 20. Major 136 with minor 3 gives 34819; with minor 300 it gives 44
    // + 34816 + 1048576 = 1083436.
    return (min & 0xff) | (maj << 8) | ((min & ~0xffLL) << 12);
}

std::optional<std::int64_t> pid_of(const std::string& name) {
    std::int64_t v = 0;
    auto [ptr, ec] = std::from_chars(name.data(), name.data() + name.size(), v);
    if (ec != std::errc() || ptr != name.data() + name.size() || v <= 0) return std::nullopt;
    return v;
}

}  // namespace

std::optional<std::uint64_t> parse_window(std::string_view text) {
    std::uint64_t v = 0;
    // The largest 64-bit number has 20 digits. A 20-digit text can still be too large, which
    // from_chars reports below.
    if (text.empty() || text.size() > 20) return std::nullopt;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || ptr != text.data() + text.size() || v == 0) return std::nullopt;
    return v;
}

std::optional<dev_t> tty_device(std::string_view tty, std::string* why) {
    auto refuse = [&](std::string reason) -> std::optional<dev_t> {
        if (why) *why = std::move(reason);
        return std::nullopt;
    };
    const std::string path(tty);
    // A NUL would end the path early at c_str(), and stat would then look at another file than the
    // one named.
    if (!tty.starts_with("/dev/") || tty.find("/..") != std::string_view::npos ||
        tty.find('\0') != std::string_view::npos)
        return refuse("the tty " + path + " is not a terminal device");
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return refuse("the tty " + path + " no longer exists");
    if (!S_ISCHR(st.st_mode)) return refuse("the tty " + path + " is not a terminal device");
    // st_rdev is the device the node stands for; st_dev would be the file system that holds the
    // node.
    return st.st_rdev;
}

std::vector<std::int64_t> terminal_processes(const fs::path& proc, dev_t device, std::int64_t self) {
    std::map<std::int64_t, Proc> all;
    std::error_code ec;
    std::size_t seen = 0;
    for (fs::directory_iterator it(proc, ec), end; !ec && it != end; it.increment(ec)) {
        if (++seen > kMaxProcesses) break;
        auto pid = pid_of(it->path().filename().string());
        if (!pid) continue;
        if (auto p = read_stat(it->path() / "stat")) all[*pid] = *p;
    }
    const std::int64_t nr = tty_nr_of(device);
    std::vector<std::int64_t> nearest, further;
    std::set<std::int64_t> taken;
    // The walks start only once the map is full, as a parent may be listed after its child. With
    // terminal 100, shell 200 and editor 300, the last two on the tty, both walks reach 100 and
    // `taken` keeps it from being listed twice.
    for (const auto& [pid, p] : all) {
        if (p.tty_nr != nr) continue;
        // Up to the first ancestor that is not on the terminal: its owner.
        std::int64_t at = p.ppid;
        bool owner_found = false;
        for (int depth = 0; depth < kMaxDepth && at > 1; ++depth) {
            auto found = all.find(at);
            if (found == all.end()) break;
            if (found->second.tty_nr != nr) {
                // A terminal of this program's own: no other window is it.
                if (at == self) break;
                if (taken.insert(at).second) (owner_found ? further : nearest).push_back(at);
                // Set even when the owner was already taken, so that the ancestors above it still
                // count as further ones.
                owner_found = true;
            }
            at = found->second.ppid;
        }
    }
    nearest.insert(nearest.end(), further.begin(), further.end());
    return nearest;
}

std::optional<std::uint64_t> find_window(platform::Desktop& desktop, std::optional<std::uint64_t> window,
                                         const std::vector<std::int64_t>& pids, std::string* why) {
    auto refuse = [&](std::string reason) -> std::optional<std::uint64_t> {
        if (why) *why = std::move(reason);
        return std::nullopt;
    };
    if (window)
        if (auto holder = desktop.desktop_window_holding(*window)) return holder;
    if (pids.empty())
        return refuse(window ? "its window " + std::to_string(*window) + " is gone and no process owns its tty"
                             : "no window and no process on its tty are known");
    auto listed = desktop.desktop_windows();
    if (!listed) return refuse("the desktop's windows cannot be read");
    // The processes form the outer loop, so their order beats the desktop's: for pids 100, 50 the
    // window of 100 wins even if that of 50 is listed first.
    for (std::int64_t pid : pids)
        for (const auto& w : *listed)
            if (w.pid == pid) return w.id;
    return refuse("no desktop window belongs to the processes that own its tty");
}

std::vector<std::vector<std::string>> new_window_commands(std::optional<std::string_view> term,
                                                          std::optional<std::string_view> terminal_env) {
    std::vector<std::vector<std::string>> out;
    auto add = [&](std::vector<std::string> argv) {
        // Whole argument lists are compared, so $TERMINAL set to "xterm" leaves a single xterm
        // entry, at the earlier place.
        for (const auto& known : out)
            if (known == argv) return;
        out.push_back(std::move(argv));
    };
    if (const auto* t = shared::linux_terminal_for(term)) add({t->new_window.begin(), t->new_window.end()});
    add({"x-terminal-emulator"});
    if (terminal_env && !terminal_env->empty() && terminal_env->front() != '-') add({std::string(*terminal_env)});
    add({"xterm"});
    return out;
}

}  // namespace qv::tracker
