#include "tracker/tracker.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <set>

#include "core/utf8.h"
#include "shared/hosts.h"
#include "core/files.h"
#include "shared/paths.h"
#include "core/json_decode.h"
#include "core/text.h"
#include "core/thread.h"
#include "tracker/door.h"

namespace qv::tracker {
namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

double system_now() {
    using namespace std::chrono;
    const auto d = system_clock::now().time_since_epoch();
    const double s = duration<double>(d).count();
    return s < 0 ? 0 : s;
}

bool process_alive(std::uint32_t pid) {
    if (pid < 2 || pid > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())) return false;
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

// A text field of a line: present when it is a non-empty JSON string.
std::optional<std::string> str_field(const json& line, const char* key) {
    auto it = line.find(key);
    if (it == line.end() || !it->is_string()) return std::nullopt;
    const auto& s = it->get_ref<const std::string&>();
    if (s.empty()) return std::nullopt;
    return s;
}

// Process ids from the log: 0, 1 and negatives would address process groups
// or never end, so only 2 .. 2^31-1 are taken.
std::optional<std::uint32_t> pid_value(std::int64_t v) {
    if (v < 2 || v > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
    return static_cast<std::uint32_t>(v);
}

std::optional<std::uint32_t> pid_from_json(const json& line) {
    auto it = line.find("pid");
    if (it == line.end()) return std::nullopt;
    if (it->is_number_unsigned()) {
        const auto u = it->get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return pid_value(static_cast<std::int64_t>(u));
    }
    if (it->is_number_integer()) return pid_value(it->get<std::int64_t>());
    return std::nullopt;
}

// The shell's process id at the front of a shell row id ("4242.1765…").
std::optional<std::uint32_t> pid_from_id(std::string_view id) {
    const auto dot = id.find('.');
    const std::string_view head = id.substr(0, dot);
    if (head.empty() || head.size() > 10) return std::nullopt;
    std::int64_t v = 0;
    for (char c : head) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + (c - '0');
    }
    if (v > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    return pid_value(v);
}

// At most 40 characters: longer texts keep 39 and get an ellipsis.
std::string shell_label(std::string_view cmd) {
    cmd = core::trim_ascii(cmd);
    std::size_t chars = 0, cut = 0;
    for (std::size_t i = 0; i < cmd.size(); ++i) {
        if ((static_cast<unsigned char>(cmd[i]) & 0xC0) == 0x80) continue;
        if (chars == 39) cut = i;
        ++chars;
    }
    if (chars <= 40) return std::string(cmd);
    return std::string(cmd.substr(0, cut)) + "\xE2\x80\xA6";
}

void cap(std::vector<Task>& tasks) {
    if (tasks.size() > kMaxRows) tasks.erase(tasks.begin(), tasks.begin() + static_cast<long>(tasks.size() - kMaxRows));
}

bool running_state(const std::string& s) { return s == "working" || s == "waiting" || s == "compacting"; }

double now_of(Tracker& t) {
    const double n = t.clock ? t.clock() : system_now();
    return n < 0 ? 0 : n;
}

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

Tracker::Tracker() = default;
Tracker::~Tracker() { stop(*this); }

std::optional<FocusTarget> Tracker::focus_target(std::string_view id) {
    std::lock_guard lock(tasks_mutex);
    for (const auto& task : tasks)
        if (task.id == id) return FocusTarget{task.term, task.tty, task.bundle, task.window};
    return std::nullopt;
}

bool is_blocking_tool(std::string_view label) {
    const auto colon = label.find(':');
    const auto head = core::trim_ascii(label.substr(0, colon));
    return head == "ExitPlanMode" || head == "AskUserQuestion";
}

namespace {

// Where a line says its task runs. Each field is taken from the line once.
struct Place {
    std::optional<std::string> source;  // "dir", else "src"
    std::optional<std::string> term;    // "src"
    std::optional<std::string> tty;
    std::optional<std::string> bundle;
    std::optional<std::string> panel_id;
    std::optional<std::string> owner;
    std::optional<std::string> window;
};

Place place_of(const json& line) {
    Place p;
    p.term = str_field(line, "src");
    p.source = str_field(line, "dir");
    if (!p.source) p.source = p.term;
    p.tty = str_field(line, "tty");
    p.bundle = str_field(line, "bundle");
    p.panel_id = str_field(line, "panelId");
    p.owner = str_field(line, "owner");
    p.window = str_field(line, "window");
    return p;
}

// A new row takes the place as it is; a known row keeps what a line leaves out.
void set_place(Task& task, Place p, bool keep_known) {
    auto put = [keep_known](std::optional<std::string>& field, std::optional<std::string>& value) {
        if (value || !keep_known) field = std::move(value);
    };
    put(task.source, p.source);
    put(task.term, p.term);
    put(task.tty, p.tty);
    put(task.bundle, p.bundle);
    put(task.panel_id, p.panel_id);
    put(task.owner, p.owner);
    put(task.window, p.window);
}

std::optional<std::int64_t> exit_of(const json& line) {
    const auto it = line.find("exit");
    if (it == line.end()) return std::nullopt;
    if (it->is_number_unsigned()) {
        const auto u = it->get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    if (it->is_number_integer()) return it->get<std::int64_t>();
    return std::nullopt;
}

std::optional<double> number_of(const json& line, const char* key) {
    const auto it = line.find(key);
    if (it == line.end() || !it->is_number()) return std::nullopt;
    return it->get<double>();
}

// "end": the newest running row with the id finishes.
bool apply_end(std::vector<Task>& tasks, const std::string& id, const json& line, double ts) {
    for (auto it = tasks.rbegin(); it != tasks.rend(); ++it) {
        if (it->id != id || !running_state(it->state)) continue;
        it->exit = exit_of(line);
        it->state = it->exit == 0 ? "done" : "fail";
        it->dur = number_of(line, "dur");
        it->updated = ts;
        return true;
    }
    return false;
}

// "start": a shell command begins; always a new row.
bool apply_start(std::vector<Task>& tasks, const std::string& id, const json& line, double ts) {
    Task task;
    task.id = id;
    task.kind = "shell";
    task.state = "working";
    const auto cmd_it = line.find("cmd");
    task.label =
        shell_label(cmd_it != line.end() && cmd_it->is_string() ? cmd_it->get_ref<const std::string&>() : "");
    set_place(task, place_of(line), false);
    task.updated = ts;
    task.pid = pid_from_id(id);
    tasks.push_back(std::move(task));
    cap(tasks);
    return true;
}

// "state": an agent session's state; a new row only for a session the panel
// can place (its own tab, or a terminal it knows with a tty).
bool apply_state(std::vector<Task>& tasks, const std::string& id, const json& line, double ts) {
    auto state = str_field(line, "state");
    if (!state) return false;
    auto label = str_field(line, "label");
    if (*state == "working" && label && is_blocking_tool(*label)) state = "waiting";
    Place place = place_of(line);
    auto existing = std::find_if(tasks.begin(), tasks.end(), [&](const Task& x) { return x.id == id; });
    const bool known = existing != tasks.end();
    // A terminal that named its X window can be raised by it.
    const bool placeable = place.panel_id || (place.bundle && place.tty) ||
                           (!place.bundle && shared::host_for(place.term) && place.tty) ||
                           (place.window && place.tty);
    if (!known && !placeable) return false;
    const auto pid = pid_from_json(line);
    Task* task = known ? &*existing : nullptr;
    if (!task) {
        task = &tasks.emplace_back();
        task->id = id;
        task->label = id.starts_with("codex-") ? "Codex" : "Claude Code";
    }
    task->kind = "agent";
    task->state = std::move(*state);
    task->detail = std::move(label);
    if (pid || !known) task->pid = pid;
    set_place(*task, std::move(place), known);
    task->updated = ts;
    if (!known) cap(tasks);
    return true;
}

}  // namespace

bool apply(Tracker& t, const json& line) {
    if (!line.is_object()) return false;
    const auto type_it = line.find("type");
    const std::string type = type_it != line.end() && type_it->is_string() ? type_it->get<std::string>() : "";
    const auto id = str_field(line, "id");
    if (!id) return false;
    const double ts = number_of(line, "ts").value_or(now_of(t));

    std::lock_guard lock(t.tasks_mutex);
    if (type == "end") return apply_end(t.tasks, *id, line, ts);
    if (type == "start") return apply_start(t.tasks, *id, line, ts);
    if (type == "state") return apply_state(t.tasks, *id, line, ts);
    return false;
}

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

bool tick(Tracker& t) {
    const double now = now_of(t);
    bool changed = false;
    std::lock_guard lock(t.tasks_mutex);
    for (auto& task : t.tasks) {
        if (task.kind == "agent" && task.state == "working" && !task.detail && now - task.updated > kIdleAfter) {
            task.state = "idle";
            changed = true;
        }
    }
    auto alive = [&](std::uint32_t pid) { return t.alive ? t.alive(pid) : process_alive(pid); };
    const std::string self = std::to_string(::getpid());
    std::set<std::string> awaiting;
    auto keep = [&](const Task& task) {
        const double age = now - task.updated;
        if (task.state == "idle") return task.pid ? alive(*task.pid) : age < kKeepFinished;
        if (running_state(task.state)) {
            if (!task.pid) return age < kKeepUnowned;
            if (alive(*task.pid)) return true;
            if (!task.panel_id || !task.owner || *task.owner != self) return false;
            const double since = t.awaiting_exit.try_emplace(task.id, now).first->second;
            awaiting.insert(task.id);
            return now - since < kAwaitSessionExit;
        }
        return age < kKeepFinished;
    };
    const auto before = t.tasks.size();
    t.tasks.erase(std::remove_if(t.tasks.begin(), t.tasks.end(), [&](const Task& x) { return !keep(x); }),
                  t.tasks.end());
    std::erase_if(t.awaiting_exit, [&](const auto& entry) { return !awaiting.contains(entry.first); });
    return changed || t.tasks.size() != before;
}

void end_panel_session(Tracker& t, std::string panel_id, std::optional<std::int64_t> code) {
    {
        std::lock_guard lock(t.ended_mutex);
        t.ended.emplace_back(std::move(panel_id), code);
    }
    {
        std::lock_guard lock(t.poll_mutex);
        t.woken = true;
    }
    t.poll_cv.notify_all();
}

bool close_ended(Tracker& t) {
    std::vector<std::pair<std::string, std::optional<std::int64_t>>> ended;
    {
        std::lock_guard lock(t.ended_mutex);
        ended.swap(t.ended);
    }
    if (ended.empty()) return false;
    const std::string self = std::to_string(::getpid());
    const double now = now_of(t);
    bool changed = false;
    std::lock_guard lock(t.tasks_mutex);
    for (const auto& [panel_id, code] : ended) {
        for (auto& task : t.tasks) {
            // Another program's session may carry the same id.
            if (task.panel_id != panel_id || (task.owner && *task.owner != self) || !running_state(task.state))
                continue;
            task.exit = code;
            task.state = !code || *code == 0 ? "done" : "fail";
            task.updated = now;
            changed = true;
        }
    }
    return changed;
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

nlohmann::ordered_json to_json(const Task& task) {
    using oj = nlohmann::ordered_json;
    auto opt = [](const std::optional<std::string>& v) { return v ? oj(*v) : oj(nullptr); };
    oj o;
    o["id"] = task.id;
    o["kind"] = task.kind;
    o["state"] = task.state;
    o["label"] = task.label;
    o["detail"] = opt(task.detail);
    o["source"] = opt(task.source);
    o["term"] = opt(task.term);
    o["tty"] = opt(task.tty);
    o["bundle"] = opt(task.bundle);
    o["panelId"] = opt(task.panel_id);
    o["owner"] = opt(task.owner);
    o["exit"] = task.exit ? oj(*task.exit) : oj(nullptr);
    o["dur"] = task.dur ? oj(*task.dur) : oj(nullptr);
    o["updated"] = task.updated;
    return o;
}

std::string tasks_json(Tracker& t) {
    std::vector<Task> copy;
    {
        std::lock_guard lock(t.tasks_mutex);
        copy = t.tasks;
    }
    auto arr = nlohmann::ordered_json::array();
    for (const auto& task : copy) arr.push_back(to_json(task));
    return json_decode::dump(arr);
}

void emit(Tracking& t) { t.shell.emit("tasks", tasks_json(t.tracker)); }

void start(core::Registrar& r, Tracking& feature) {
    Tracker& t = feature.tracker;
    if (replay(t)) emit(feature);
    // A reloaded page gets the live rows at once instead of at the next change.
    r.on_ui_ready([&feature](const std::string&) { emit(feature); });
    {
        std::lock_guard lock(t.poll_mutex);
        t.stopping = false;
    }
    // A hook's line is read as soon as it lands; the poll below stays as the
    // fallback and for ageing the rows.
    t.watch = LogWatch::start(t.log, [&t] {
        {
            std::lock_guard lock(t.poll_mutex);
            t.woken = true;
        }
        t.poll_cv.notify_all();
    });
    t.poll_thread = core::start_thread([&feature] {
        Tracker& tr = feature.tracker;
        for (;;) {
            bool rows;
            {
                std::lock_guard lock(tr.tasks_mutex);
                rows = !tr.tasks.empty();
            }
            {
                std::unique_lock lock(tr.poll_mutex);
                tr.poll_cv.wait_for(lock, rows ? tr.poll_with_rows : tr.poll_without_rows,
                                    [&] { return tr.stopping || tr.woken; });
                if (tr.stopping) return;
                tr.woken = false;
            }
            // Rows that ended with their session, after the lines they wrote.
            const bool read = ingest(tr);
            if (close_ended(tr) || read) emit(feature);
            if (tick(tr)) emit(feature);
            compact(tr);
        }
    });
}

void stop(Tracker& t) {
    {
        std::lock_guard lock(t.poll_mutex);
        t.stopping = true;
    }
    t.poll_cv.notify_all();
    if (t.poll_thread.joinable() && t.poll_thread.get_id() != std::this_thread::get_id()) t.poll_thread.join();
    t.watch.reset();
}

}  // namespace qv::tracker
