/*
 * Keeps the task rows and the thread that keeps them current. Log lines change rows through apply,
 * sessions ended by the panel wait in a queue for close_ended, and tick ages and removes rows. The
 * poll thread made by start calls ingest, close_ended, tick and compact in that order and emits
 * the rows after a change. tasks_mutex guards the rows, ended_mutex the queue, and poll_mutex the
 * stopping and woken flags; the code here holds one of them at a time.
 */
#include "tracker/tracker.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <set>

#include "shared/hosts.h"
#include "core/json_decode.h"
#include "core/text.h"
#include "core/thread.h"
#include "tracker/door.h"
#include "tracker/log_follow.h"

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
    // kill() takes 0 and negative numbers as process groups, and a pid above 2^31-1 would turn
    // negative in the cast.
    if (pid < 2 || pid > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())) return false;
    // Signal 0 sends nothing and only asks whether the process exists; EPERM means that it does
    // but may not be signalled by this user.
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
    // The JSON library also calls unsigned numbers integers, so they are tested first; a value
    // above 2^63-1 is refused before the cast could make it negative.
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
    // Ten digits hold any 32-bit number and keep the sum below far from overflowing. An id without
    // a dot is tried whole, so "codex-1" fails at its first letter.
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
        // Bytes of the form 10xxxxxx continue a UTF-8 character and are not counted, so `cut`
        // falls on the first byte of the 40th character and never inside one. A text of 41
        // characters keeps 39 and the ellipsis, 40 in all; one of exactly 40 stays whole.
        if ((static_cast<unsigned char>(cmd[i]) & 0xC0) == 0x80) continue;
        if (chars == 39) cut = i;
        ++chars;
    }
    if (chars <= 40) return std::string(cmd);
    return std::string(cmd.substr(0, cut)) + "\xE2\x80\xA6";
}

// Rows are added at the back, so the ones added first go first, whatever their state. Erasing
// shifts the rest, so pointers and iterators into the list must not be used afterwards.
void cap(std::vector<Task>& tasks) {
    if (tasks.size() > kMaxRows) tasks.erase(tasks.begin(), tasks.begin() + static_cast<long>(tasks.size() - kMaxRows));
}

bool running_state(const std::string& s) { return s == "working" || s == "waiting" || s == "compacting"; }

}  // namespace

double now_of(Tracker& t) {
    const double n = t.clock ? t.clock() : system_now();
    return n < 0 ? 0 : n;
}

Tracker::Tracker() = default;
Tracker::~Tracker() { stop(*this); }

std::optional<FocusTarget> Tracker::focus_target(std::string_view id) {
    std::lock_guard lock(tasks_mutex);
    // Several rows may share an id, since each "start" line adds one; the one added first answers.
    for (const auto& task : tasks)
        if (task.id == id) return FocusTarget{task.term, task.tty, task.bundle, task.window};
    return std::nullopt;
}

bool is_blocking_tool(std::string_view label) {
    // Only the part before the first colon counts, so "AskUserQuestion: which one" blocks; without
    // a colon the whole label is compared.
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
        // With keep_known an absent value leaves the field alone, and str_field makes an empty
        // string absent too, so a line cannot clear a known tty. Without it the field takes the
        // value even when there is none.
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
    // Searched from the back, because an id can occur on several rows; rows that already finished
    // are passed over and keep their result.
    for (auto it = tasks.rbegin(); it != tasks.rend(); ++it) {
        if (it->id != id || !running_state(it->state)) continue;
        it->exit = exit_of(line);
        // An absent exit code is not equal to 0, so an "end" line without one gives "fail".
        // close_ended treats a missing code the other way.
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
    // The pid comes from the id, not from the line's "pid" field. It lets tick drop the row when
    // the shell is gone without having written an "end" line.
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
    // Such a tool waits for the user's answer, so the row shows "waiting"; this also keeps it out
    // of tick's change from "working" to "idle".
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
        // Adding a row may move the whole list, so `existing` is not used from here on; `known`
        // was worked out before.
        task = &tasks.emplace_back();
        task->id = id;
        task->label = id.starts_with("codex-") ? "Codex" : "Claude Code";
    }
    task->kind = "agent";
    task->state = std::move(*state);
    // Replaced even when the line has no label: tick turns only a working row without detail idle,
    // so a label left from an earlier line would hold that back. The pid below, in contrast,
    // survives a line that leaves it out.
    task->detail = std::move(label);
    if (pid || !known) task->pid = pid;
    set_place(*task, std::move(place), known);
    task->updated = ts;
    // Comes last because `task` points into the list that this may shorten.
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
    // A line without a numeric "ts" counts as written now. The time is settled before the lock, so
    // a replaced clock does not run under it.
    const double ts = number_of(line, "ts").value_or(now_of(t));

    std::lock_guard lock(t.tasks_mutex);
    if (type == "end") return apply_end(t.tasks, *id, line, ts);
    if (type == "start") return apply_start(t.tasks, *id, line, ts);
    if (type == "state") return apply_state(t.tasks, *id, line, ts);
    return false;
}

// First turns quiet agent rows idle, then removes the rows that are over. `updated` is not touched
// by the first step, so an idle row without a pid is still aged from its last line. Takes
// tasks_mutex itself; the caller must not hold it.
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
            // The process is gone, but the session is in a panel of this program, so its exit code
            // may still arrive through end_panel_session. The row is kept for a while to let
            // close_ended record it; other rows go at once.
            if (!task.panel_id || !task.owner || *task.owner != self) return false;
            // try_emplace keeps the time of the first pass that found the process gone, so later
            // passes measure the wait from there and do not restart it.
            const double since = t.awaiting_exit.try_emplace(task.id, now).first->second;
            awaiting.insert(task.id);
            return now - since < kAwaitSessionExit;
        }
        return age < kKeepFinished;
    };
    const auto before = t.tasks.size();
    t.tasks.erase(std::remove_if(t.tasks.begin(), t.tasks.end(), [&](const Task& x) { return !keep(x); }),
                  t.tasks.end());
    // Forgets rows that were removed for another reason, finished or came alive again, so that a
    // later wait under the same id starts from zero.
    std::erase_if(t.awaiting_exit, [&](const auto& entry) { return !awaiting.contains(entry.first); });
    return changed || t.tasks.size() != before;
}

void end_panel_session(Tracker& t, std::string panel_id, std::optional<std::int64_t> code) {
    {
        // The entry is queued before the flag is set, so a poll thread woken by the flag finds it.
        // The rows are not touched here, as lines the session wrote may still be unread.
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
        // Takes the whole queue in one step, so ended_mutex is free again before the rows are
        // locked. An entry that matches no running row is dropped.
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
            // A session that ended without a code counts as done; only a code other than 0 makes
            // it a failure.
            task.state = !code || *code == 0 ? "done" : "fail";
            task.updated = now;
            changed = true;
        }
    }
    return changed;
}

// Absent values are written as null, so each object has the same keys, in the order set here. The
// pid and the window are left out of it.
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
        // The rows are copied so that building the text does not keep tasks_mutex from the other
        // threads.
        copy = t.tasks;
    }
    auto arr = nlohmann::ordered_json::array();
    for (const auto& task : copy) arr.push_back(to_json(task));
    return json_decode::dump(arr);
}

void emit(Tracking& t) { t.outlet.emit("tasks", tasks_json(t.tracker)); }

void start(core::Registrar& r, Tracking& feature) {
    Tracker& t = feature.tracker;
    // The log is replayed before the watch and the thread exist, so nothing else reads it yet. The
    // callbacks below keep references to `feature`, which must outlive them.
    if (replay(t)) emit(feature);
    // A reloaded page gets the live rows at once instead of at the next change.
    r.on_ui_ready([&feature](const std::string&) { emit(feature); });
    {
        std::lock_guard lock(t.poll_mutex);
        // Cleared before the thread starts; after an earlier stop it would otherwise return in its
        // first round.
        t.stopping = false;
    }
    // A hook's line is read as soon as it lands; the poll below stays as the
    // fallback and for ageing the rows.
    t.watch = LogWatch::start(t.log, [&t] {
        {
            std::lock_guard lock(t.poll_mutex);
            // Set under the mutex the poll thread waits with, so a change that lands between its
            // check and its sleep is not missed. Set before the thread exists, it makes the first
            // wait return at once.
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
                // Cleared before the log is read: a line that lands during the round sets it again
                // and brings another round without a wait.
                tr.woken = false;
            }
            // Rows that ended with their session, after the lines they wrote.
            const bool read = ingest(tr);
            // close_ended stands first so that it runs even when lines were read; the other way
            // round, || would skip it.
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
    // A thread cannot join itself, so a stop from the poll thread leaves it joinable. A second
    // call, such as the destructor's after an explicit stop, finds nothing to join.
    if (t.poll_thread.joinable() && t.poll_thread.get_id() != std::this_thread::get_id()) t.poll_thread.join();
    // Ending the watch waits for its thread, whose callback takes poll_mutex, so that mutex must
    // be free here.
    t.watch.reset();
}

}  // namespace qv::tracker
