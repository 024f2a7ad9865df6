#include "tracker/log_follow.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>

#include "core/utf8.h"
#include "core/files.h"
#include "shared/paths.h"
#include "core/text.h"

namespace qv::tracker {
namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

// Applies complete lines; true when any changed the rows.
bool apply_lines(Tracker& t, const std::vector<std::string>& lines) {
    bool changed = false;
    for (const auto& raw : lines) {
        std::string_view line = core::trim_ascii(raw);
        if (line.empty()) continue;
        // A byte that is not UTF-8 (a command typed in another encoding) is
        // shown replaced instead of losing the whole line.
        std::string repaired;
        if (!utf8::valid(line)) {
            repaired = utf8::lossy(line);
            line = repaired;
        }
        json value = json::parse(line.begin(), line.end(), nullptr, false);
        if (value.is_discarded()) continue;
        if (tracker::apply(t, value)) changed = true;
    }
    return changed;
}

// Keeps the last bytes before the end of the last complete line (carry's
// lock held).
void remember(Tracker& t, std::string_view bytes) {
    if (bytes.size() >= kRecentBytes) {
        t.recent.assign(bytes.substr(bytes.size() - kRecentBytes));
        return;
    }
    t.recent.append(bytes);
    if (t.recent.size() > 2 * kRecentBytes) t.recent.erase(0, t.recent.size() - kRecentBytes);
}

// Adds bytes (read from offset `from` of the log) to the partial line and
// takes every complete line off its front.
std::vector<std::string> take_lines(Tracker& t, std::string_view bytes, std::uint64_t from) {
    std::vector<std::string> lines;
    std::lock_guard lock(t.carry_mutex);
    std::size_t start = 0;
    while (start < bytes.size()) {
        const auto lf = bytes.find('\n', start);
        if (lf == std::string_view::npos) {
            if (!t.skipping) t.carry.append(bytes.substr(start));
            break;
        }
        if (t.skipping) {
            t.skipping = false;
            t.recent.clear();
            remember(t, bytes.substr(start, lf + 1 - start));
        } else {
            t.carry.append(bytes.substr(start, lf - start));
            remember(t, t.carry);
            remember(t, "\n");
            lines.push_back(std::move(t.carry));
        }
        t.carry.clear();
        start = lf + 1;
        t.line_end = from + start;
    }
    // A "line" this long is not one a hook writes: drop it up to its end
    // instead of holding it in memory.
    if (t.carry.size() > kMaxCarry) {
        t.carry.clear();
        t.skipping = true;
    }
    return lines;
}

bool read_range(int fd, std::uint64_t from, std::uint64_t to, std::string& out) {
    out.resize(static_cast<std::size_t>(to - from));
    std::size_t got = 0;
    while (got < out.size()) {
        const ssize_t n = ::pread(fd, out.data() + got, out.size() - got, static_cast<off_t>(from + got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    // The file shrank under us: what was read is still good, up to `got`.
    out.resize(got);
    return true;
}

// Whether the bytes before the read position are still those that were read
// there: a log truncated and written again past the old position has the
// same name, the same file and a larger size, but other bytes.
bool still_there(Tracker& t, int fd) {
    std::string expected;
    std::uint64_t at = 0;
    {
        std::lock_guard lock(t.carry_mutex);
        if (t.recent.size() > t.line_end) return false;
        expected = t.recent;
        if (!t.skipping && t.carry.size() <= kRecentBytes) expected += t.carry;
        at = t.line_end - t.recent.size();
    }
    if (expected.empty()) return true;
    std::string found;
    read_range(fd, at, at + expected.size(), found);
    return found == expected;
}

// Where the reader stands in a log that replaced or rewrote the one it read:
// just after the longest tail of the remembered bytes, starting at a line,
// that the new text holds at a line start (its last such place). Nothing
// when the new text does not hold even the last line read.
std::optional<std::size_t> find_place(std::string_view text, std::string_view recent) {
    std::size_t from = 0;
    while (from < recent.size()) {
        const std::string_view tail = recent.substr(from);
        const std::boyer_moore_horspool_searcher searcher(tail.begin(), tail.end());
        std::optional<std::size_t> last;
        for (auto it = text.begin();;) {
            const auto hit = std::search(it, text.end(), searcher);
            if (hit == text.end()) break;
            const auto at = static_cast<std::size_t>(hit - text.begin());
            if (at == 0 || text[at - 1] == '\n') last = at + tail.size();
            it = hit + 1;
        }
        if (last) return last;
        const auto lf = recent.find('\n', from);
        if (lf == std::string_view::npos) break;
        from = lf + 1;
    }
    return std::nullopt;
}

// Takes up a log that replaced the one read, or that was rewritten in place:
// what follows the place found is new; without a place the file is new as a
// whole and is read from its start (from a line start within its last
// 8 MiB). Sets the read position (read_offset's lock held) and gives the new
// bytes and their offset.
void resync(Tracker& t, int fd, std::uint64_t size, std::string& bytes, std::uint64_t& bytes_from) {
    const std::uint64_t window_from = size > kMaxReadPerPoll ? size - kMaxReadPerPoll : 0;
    std::string window;
    read_range(fd, window_from, size, window);
    const std::uint64_t end = window_from + window.size();
    std::lock_guard lock(t.carry_mutex);
    std::size_t start = 0;
    bool in_line = true;
    if (auto place = find_place(window, t.recent)) {
        start = *place;
    } else if (window_from > 0) {
        const auto lf = window.find('\n');
        in_line = lf != std::string::npos;
        start = in_line ? lf + 1 : window.size();
    }
    t.carry.clear();
    t.skipping = !in_line;
    t.recent.clear();
    if (in_line) t.recent.assign(window, start - std::min(start, kRecentBytes), std::min(start, kRecentBytes));
    t.line_end = window_from + start;
    t.read_offset = end;
    bytes = window.substr(start);
    bytes_from = window_from + start;
}


// Moves lines that were appended to the replaced log after its copy.
void forward_late_lines(Tracker& t) {
    if (!t.late_fd) return;
    struct stat st {};
    if (::fstat(t.late_fd.get(), &st) == 0 && static_cast<std::uint64_t>(st.st_size) > t.late_copied) {
        std::string bytes;
        read_range(t.late_fd.get(), t.late_copied, static_cast<std::uint64_t>(st.st_size), bytes);
        t.late_copied += bytes.size();
        files::append(t.log, bytes);
    }
    if (now_of(t) >= t.late_until) t.late_fd.reset();
}

}  // namespace

bool replay(Tracker& t) {
    if (t.log.empty()) t.log = shared::events_path();
    // The data folder is made when missing, never the home folder above it.
    const fs::path dir = t.log.parent_path().empty() ? fs::path(".") : t.log.parent_path();
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        // Nothing to create it in: the poll keeps looking for it.
    }
    files::ensure_private_file(t.log);

    const core::UniqueFd file(::open(t.log.c_str(), O_RDONLY | O_CLOEXEC));
    const int fd = file.get();
    struct stat st {};
    std::uint64_t len = 0;
    if (file && ::fstat(fd, &st) == 0) len = static_cast<std::uint64_t>(st.st_size);
    bool ok = file.valid();
    std::vector<std::string> lines;
    if (ok) {
        const std::uint64_t from = len >= kReplayBytes ? len - kReplayBytes : 0;
        std::string bytes;
        read_range(fd, from, len, bytes);
        ok = bytes.size() == len - from;
        if (ok) {
            std::string_view rest = bytes;
            bool in_line = true;
            if (len > kReplayBytes) {
                // The read began inside the file: its first piece is part of
                // a line whose start was not read.
                const auto lf = rest.find('\n');
                if (lf == std::string_view::npos) {
                    rest = {};
                    in_line = false;
                } else {
                    rest.remove_prefix(lf + 1);
                }
            }
            const std::size_t skipped = bytes.size() - rest.size();
            {
                std::lock_guard lock(t.carry_mutex);
                t.carry.clear();
                t.skipping = !in_line;
                t.recent.clear();
                if (in_line)
                    t.recent.assign(bytes, skipped - std::min(skipped, kRecentBytes), std::min(skipped, kRecentBytes));
                t.line_end = in_line ? from + skipped : from;
            }
            lines = take_lines(t, rest, from + skipped);
        }
    }
    {
        std::lock_guard lock(t.read_offset_mutex);
        t.read_offset = len;
        if (ok) t.log_identity = std::make_pair(st.st_dev, st.st_ino);
    }
    if (!ok) {
        std::lock_guard lock(t.carry_mutex);
        t.carry.clear();
        t.skipping = false;
        t.recent.clear();
        t.line_end = len;
    }
    if (!ok) return false;
    apply_lines(t, lines);
    return true;
}

bool ingest(Tracker& t) {
    const core::UniqueFd file(::open(t.log.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file) return false;
    const int fd = file.get();
    struct stat st {};
    const bool have_stat = ::fstat(fd, &st) == 0;
    const std::uint64_t size = have_stat ? static_cast<std::uint64_t>(st.st_size) : 0;
    std::string bytes;
    std::uint64_t bytes_from = 0;
    {
        std::lock_guard lock(t.read_offset_mutex);
        // Another file renamed over the log (another program's compaction,
        // an editor's copy), or this one cut and written again: either way
        // the reader finds its place in the text by what it read last.
        const bool replaced = have_stat && t.log_identity &&
                              (t.log_identity->first != st.st_dev || t.log_identity->second != st.st_ino);
        const bool rewritten =
            have_stat && (size < t.read_offset || (size > t.read_offset && !still_there(t, fd)));
        if (have_stat) t.log_identity = std::make_pair(st.st_dev, st.st_ino);
        if (replaced || rewritten) {
            resync(t, fd, size, bytes, bytes_from);
        } else {
            if (size <= t.read_offset) return false;
            const std::uint64_t to = std::min(size, t.read_offset + kMaxReadPerPoll);
            read_range(fd, t.read_offset, to, bytes);
            bytes_from = t.read_offset;
            t.read_offset += bytes.size();
        }
    }
    return apply_lines(t, take_lines(t, bytes, bytes_from));
}

void compact(Tracker& t) {
    forward_late_lines(t);
    struct stat st {};
    if (::stat(t.log.c_str(), &st) != 0 || static_cast<std::uint64_t>(st.st_size) <= kCompactAbove) return;

    // One program at a time: a second copy skips while the first cuts.
    const fs::path dir = t.log.parent_path().empty() ? fs::path(".") : t.log.parent_path();
    const fs::path lock_path = dir / (t.log.filename().string() + ".lock");
    const auto cutting = files::Lock::on_file(lock_path, 0600, files::Lock::Wait::not_at_all);
    if (!cutting.held()) return;
    core::UniqueFd old_file(::open(t.log.c_str(), O_RDONLY | O_CLOEXEC));
    if (!old_file) return;
    const int old_fd = old_file.get();
    fs::path tmp = t.log;
    tmp.replace_extension("jsonl.tmp");
    bool moved = false;
    std::uint64_t moved_by = 0;
    {
        std::lock_guard lock(t.read_offset_mutex);
        struct stat ost {};
        std::string tail;
        std::uint64_t size = 0, kept_from = 0;
        bool ok = ::fstat(old_fd, &ost) == 0;
        if (ok) {
            size = static_cast<std::uint64_t>(ost.st_size);
            ok = size > kCompactAbove;
        }
        if (ok) {
            const std::uint64_t from = size - kCompactKeep;
            read_range(old_fd, from, size, tail);
            ok = tail.size() == size - from;
            const auto lf = tail.find('\n');
            kept_from = from + (lf == std::string::npos ? 0 : lf + 1);
            // Lines not read yet must not fall out of the kept part: wait
            // until the reader has caught up.
            ok = ok && t.read_offset >= kept_from && t.read_offset <= size;
            if (ok) tail.erase(0, static_cast<std::size_t>(kept_from - from));
        }
        core::UniqueFd out_file;
        if (ok) {
            out_file.reset(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
            ok = out_file && files::write_all(out_file.get(), tail);
        }
        const int out = out_file.get();
        // Copy what hooks append meanwhile until nothing more arrives.
        std::uint64_t copied = size;
        while (ok) {
            struct stat now_st {};
            if (::fstat(old_fd, &now_st) != 0) {
                ok = false;
                break;
            }
            const auto now_size = static_cast<std::uint64_t>(now_st.st_size);
            if (now_size <= copied) break;
            std::string more;
            read_range(old_fd, copied, now_size, more);
            copied += more.size();
            ok = files::write_all(out, more);
        }
        struct stat new_st {};
        if (ok) ok = ::fsync(out) == 0 && ::fstat(out, &new_st) == 0;
        out_file.reset();
        if (ok) ok = ::rename(tmp.c_str(), t.log.c_str()) == 0;
        if (!ok) {
            ::unlink(tmp.c_str());
        } else {
            t.read_offset -= kept_from;
            moved = true;
            moved_by = kept_from;
            t.log_identity = std::make_pair(new_st.st_dev, new_st.st_ino);
            t.late_fd = std::move(old_file);
            t.late_copied = copied;
            t.late_until = now_of(t) + 10;
        }
    }
    if (moved) {
        // The kept lines moved to the front of the new log; the bytes before
        // the read position are the same.
        std::lock_guard lock(t.carry_mutex);
        if (t.line_end >= moved_by) {
            t.line_end -= moved_by;
        } else {
            t.line_end = 0;
            t.recent.clear();
        }
    }
}

}  // namespace qv::tracker
