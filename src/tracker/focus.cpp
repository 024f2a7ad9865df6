/*
 * Turns a request to raise a terminal, or to open a new one, into osascript, open and defaults
 * runs where the platform tools are in use, and otherwise into X window activation or a started
 * terminal program. The listeners decode the payload, settle the target and queue a job that holds
 * its own copy of it; one worker thread runs the jobs in order. A job first emits "qv-collapse",
 * then picks its platform's path. Values from a payload pass a check before they are given to
 * open. Jobs keep a reference to the Tracking object, so it must outlive the queued work.
 */
#include "tracker/focus.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "shared/hosts.h"
#include "core/data_dir.h"
#include "core/json_decode.h"
#include "core/platform_tools.h"
#include "core/process.h"
#include "core/text.h"
#include "core/thread.h"
#include "tracker/terminal_window.h"

namespace qv::tracker {
namespace {

using namespace std::chrono_literals;

// One worker thread, started on first use, running jobs in order.
class Worker {
public:
    // The started flag is tested and set under the queue's lock, so two first callers cannot start
    // two threads, which would break the order of jobs.
    void push(std::function<void()> job) {
        std::unique_lock lock(mutex_);
        queue_.push_back(std::move(job));
        if (!started_) {
            started_ = true;
            core::start_detached([this] { loop(); });
        }
        cv_.notify_all();
    }
    // Must not be called from a job: busy_ stays true while that job runs, so the wait would never
    // end.
    void drain() {
        std::unique_lock lock(mutex_);
        idle_cv_.wait(lock, [&] { return queue_.empty() && !busy_; });
    }

private:
    void loop() {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(mutex_);
                cv_.wait(lock, [&] { return !queue_.empty(); });
                job = std::move(queue_.front());
                queue_.pop_front();
                // Set under the same lock as the pop. Otherwise drain() could see an empty queue
                // and no busy flag while the job taken is still to run.
                busy_ = true;
            }
            // Runs without the lock, so push() does not wait behind a slow job.
            job();
            {
                std::lock_guard lock(mutex_);
                busy_ = false;
            }
            idle_cv_.notify_all();
        }
    }
    std::mutex mutex_;
    std::condition_variable cv_, idle_cv_;
    std::deque<std::function<void()>> queue_;
    bool started_ = false;
    bool busy_ = false;
};

// The static is initialised once even when several threads come here first. Destroying the worker
// at exit would pull the mutex and condition variables from under its waiting thread.
Worker& worker() {
    // Never destroyed: its thread runs for the life of the process.
    static Worker* w = new Worker();
    return *w;
}

// Waits until the dialog is answered, so it has a thread of its own and does not hold up the focus
// worker.
void space_switch_prompt_thread() {
    auto done = platform_tools::run("osascript", {"-e", std::string(kSpaceSwitchPromptScript)});
    if (!done || done->status != 0) return;
    // Bytes that are not UTF-8 cannot be part of the button's name, so the
    // raw output answers the same as its repaired text would.
    if (done->output.find("Open Settings") != std::string::npos)
        platform_tools::start("open", {std::string(kDesktopSettingsUrl)});
}

}  // namespace

// The button name "Open Settings" is also what space_switch_prompt_thread looks for in the output;
// change both together.
const std::string_view kSpaceSwitchPromptScript =
    "tell application \"System Events\"\n"
    "\tactivate\n"
    "\tdisplay dialog \"To make rail clicks jump to windows on other desktops, turn on this macOS setting:\" & "
    "return & return & \"Desktop & Dock \xE2\x86\x92 Mission Control \xE2\x86\x92 \xE2\x80\x9CWhen switching to an "
    "application, switch to a Space with open windows for the application.\xE2\x80\x9D\" with title \"Enable "
    "desktop switching?\" buttons {\"Not now\", \"Open Settings\"} default button \"Open Settings\" with icon note\n"
    "end tell";

std::optional<FocusRequest> decode_focus_request(std::string_view payload) {
    return json_decode::decode_payload<FocusRequest>(payload, [](const nlohmann::json& v) -> std::optional<FocusRequest> {
        FocusRequest r;
        json_decode::Fields f(v);
        f.optional("id", r.id).optional("term", r.term).optional("tty", r.tty);
        // One field that fails refuses the whole request, so a focus is not attempted on half of
        // its data.
        if (!f.ok()) return std::nullopt;
        return r;
    });
}

NewTerminalRequest decode_new_terminal_request(std::string_view payload) {
    auto r = json_decode::decode_payload<NewTerminalRequest>(
        payload, [](const nlohmann::json& v) -> std::optional<NewTerminalRequest> {
            NewTerminalRequest out;
            json_decode::Fields f(v);
            f.optional("term", out.term).optional("bundle", out.bundle);
            if (!f.ok()) return std::nullopt;
            return out;
        });
    return r ? *r : NewTerminalRequest{};
}

// "com.apple.Terminal" passes; "-b" fails on its first character and "a/b" on the slash. Bytes
// outside ASCII fail too.
bool bundle_id_ok(std::string_view bundle) {
    if (bundle.empty() || bundle.size() > 255) return false;
    for (std::size_t i = 0; i < bundle.size(); ++i) {
        const char c = bundle[i];
        const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!alnum && (i == 0 || (c != '-' && c != '.'))) return false;
    }
    return true;
}

bool app_name_ok(std::string_view name) {
    if (name.empty() || name.front() == '-' || name.find('/') != std::string_view::npos) return false;
    // Without the cast, a platform with signed char would see the bytes of a UTF-8 letter such as
    // "é" as negative, below 0x20, and refuse the name.
    for (char c : name)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
    return true;
}

std::string activate_bundle_script(std::string_view bundle) {
    return "tell application id " + shared::applescript_literal(bundle) + " to activate";
}

bool run_osascript(std::string_view script) { return platform_tools::start("osascript", {"-e", std::string(script)}); }

// The wait is spent on another thread, so the worker goes on meanwhile and a later request's
// script may run before this one.
void run_osascript_later(std::string script, std::chrono::milliseconds delay) {
    core::start_detached([script = std::move(script), delay] {
        std::this_thread::sleep_for(delay);
        run_osascript(script);
    });
}

void maybe_prompt_space_switch_setting(Tracking& t) {
    auto done = platform_tools::run("defaults", {"read", "NSGlobalDomain", "AppleSpacesSwitchOnActivate"}, 10s);
    // A failed or timed-out read, which includes a setting that was never written, counts as
    // nothing to ask about.
    if (!done || done->status != 0) return;
    const std::string value(core::trim_ascii(done->output));
    if (value != "0" && value != "false" && value != "FALSE") return;
    // Asked last because the claim succeeds once per run: claimed earlier, it would be used up
    // even when the setting is already on.
    if (!t.panel.claim_space_prompt || !t.panel.claim_space_prompt()) return;
    core::start_detached(space_switch_prompt_thread);
}

void raise_terminal_window(Tracking& t, const tracker::FocusTarget& target, const std::filesystem::path& proc) {
    const auto window = target.window ? tracker::parse_window(*target.window) : std::nullopt;
    std::vector<std::int64_t> pids;
    std::string why;
    if (target.tty && !target.tty->empty()) {
        if (auto device = tracker::tty_device(*target.tty, &why))
            pids = tracker::terminal_processes(proc, *device, static_cast<std::int64_t>(::getpid()));
    }
    const std::string what = target.tty && !target.tty->empty() ? *target.tty : std::string("a row without a tty");
    // The desktop is asked on the main thread; the walk of /proc stays here.
    t.outlet.post([&t, window, pids = std::move(pids), what, why]() mutable {
        // A reason left by tty_device is kept: find_window gets the string to fill only while it
        // is empty, so the log names the first failure.
        auto found = tracker::find_window(t.desktop(), window, pids, why.empty() ? &why : nullptr);
        if (!found) {
            std::fprintf(stderr, "quillvane: focus-terminal: no window raised for %s: %s\n", what.c_str(),
                         why.c_str());
            return;
        }
        if (!t.desktop().activate_desktop_window(*found))
            std::fprintf(stderr, "quillvane: focus-terminal: window %llu of %s could not be activated\n",
                         static_cast<unsigned long long>(*found), what.c_str());
    });
}

bool open_new_terminal_window(const std::optional<std::string>& term) {
    const char* terminal = std::getenv("TERMINAL");
    const auto commands = tracker::new_window_commands(
        term ? std::optional<std::string_view>(*term) : std::nullopt,
        terminal ? std::optional<std::string_view>(terminal) : std::nullopt);
    // Tried in order until one starts; a failed start just moves on to the next.
    for (const auto& argv : commands) {
        process::Command cmd;
        cmd.argv = argv;
        // A new terminal starts where a new login would.
        cmd.folder = core::home_or_dot().string();
        if (process::start_detached(cmd)) return true;
    }
    std::fputs("quillvane: new-terminal: no terminal program could be started\n", stderr);
    return false;
}

void apply_focus(Tracking& t, const tracker::FocusTarget& target) {
    t.outlet.emit("qv-collapse");
    if (!platform_tools::in_use()) {
        // There is no desktop-switching setting to ask about: activating a
        // window the EWMH way switches to its desktop.
        raise_terminal_window(t, target, "/proc");
        return;
    }
    maybe_prompt_space_switch_setting(t);

    bool bundle_step = false;
    if (target.bundle && bundle_id_ok(*target.bundle)) {
        platform_tools::start("open", {"-b", *target.bundle});
        run_osascript(activate_bundle_script(*target.bundle));
        bundle_step = true;
    }
    const shared::Host* host = shared::host_for(target.term);
    // The script picks the tab by its tty, so without one the job falls through to raising the
    // application as a whole.
    if (host && host->focus_script && target.tty && !target.tty->empty()) {
        std::string script = host->focus_script(*target.tty);
        run_osascript(script);
        // An application that was just activated may still be bringing its
        // windows forward; the second run picks the tab once it can.
        if (bundle_step) run_osascript_later(std::move(script), 650ms);
        return;
    }
    // Skipped when the bundle was opened above. A term without a known host is used as the
    // application name itself, if app_name_ok accepts it.
    if (target.term && !bundle_step) {
        const std::string name = host ? std::string(host->app_name) : *target.term;
        if (app_name_ok(name)) platform_tools::start("open", {"-a", name});
    }
}

void apply_new_terminal(Tracking& t, const std::optional<std::string>& term, const std::optional<std::string>& bundle) {
    t.outlet.emit("qv-collapse");
    if (!platform_tools::in_use()) {
        open_new_terminal_window(term);
        return;
    }
    const shared::Host* host = shared::host_for(term);
    // The host's own script wins over the bundle. With "-n", open starts a new instance even if
    // the application is running. A missing or refused bundle ends at Terminal's script.
    if (host && host->new_window_script) {
        run_osascript(*host->new_window_script);
    } else if (bundle && bundle_id_ok(*bundle)) {
        platform_tools::start("open", {"-nb", *bundle});
    } else {
        run_osascript(shared::kTerminalNewWindowScript);
    }
}

void on_focus_terminal(Tracking& t, const std::string& payload) {
    auto request = decode_focus_request(payload);
    if (!request) return;
    std::optional<tracker::FocusTarget> target;
    // A row found by id replaces the payload's term and tty altogether; they serve only when there
    // is no id or no such row, and then without a bundle or window.
    if (request->id) target = t.tracker.focus_target(*request->id);
    if (!target) target = tracker::FocusTarget{request->term, request->tty, std::nullopt};
    worker().push([&t, target = *target] { apply_focus(t, target); });
}

void on_new_terminal(Tracking& t, const std::string& payload) {
    auto request = decode_new_terminal_request(payload);
    worker().push([&t, r = std::move(request)] { apply_new_terminal(t, r.term, r.bundle); });
}

// Covers the queue alone: a delayed script, the settings prompt or a main-thread step that a job
// set off may still be under way.
void drain_worker() { worker().drain(); }

}  // namespace qv::tracker
