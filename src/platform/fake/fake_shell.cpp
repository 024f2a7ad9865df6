/*
 * An in-memory window shell: windows, monitors, listeners and queued tasks are plain members, and
 * window and dialog requests are written to `calls` as text, so a test can read back what was
 * asked and in what order. The fire and answer methods play the page's and the user's part, and
 * posted work waits until run_posted. mutex_ guards the emitted events, listeners, posted tasks,
 * opened targets and message dialogs, and callbacks run after it is released. The windows are
 * touched without it and belong to one thread.
 */
#include "platform/fake/fake_shell.h"

#include <cmath>
#include <cstdlib>
#include <stdexcept>

namespace qv::platform {

std::vector<FakeShell::Emitted> FakeShell::emitted() const {
    std::lock_guard lock(mutex_);
    return emitted_;
}

// Taking the list and leaving an empty one is a single locked step, so an event emitted meanwhile
// lands either in this result or in the next.
std::vector<FakeShell::Emitted> FakeShell::take_emitted() {
    std::lock_guard lock(mutex_);
    return std::exchange(emitted_, {});
}

// Works on the copy that emitted() makes under the lock, so mutex_ must not be taken here as well.
std::vector<FakeShell::Emitted> FakeShell::emitted_named(std::string_view event) const {
    std::vector<Emitted> out;
    for (auto& e : emitted())
        if (e.event == event) out.push_back(e);
    return out;
}

// Unlike emit, this passes the gate first and leaves no entry in emitted_. True means the caller
// was admitted, even when no listener has that name.
bool FakeShell::fire_page_event(const Caller& caller, std::string_view event, const std::string& payload) {
    if (gate_ && !gate_(caller)) return false;
    // Copied under the lock and called without it, so a listener may itself call emit or listen,
    // which take mutex_. One added during the calls first hears the next event.
    std::vector<Listener> targets;
    {
        std::lock_guard lock(mutex_);
        for (auto& [name, l] : listeners_)
            if (name == event) targets.push_back(l);
    }
    for (auto& l : targets) l(payload);
    return true;
}

CommandResult FakeShell::fire_command(const Caller& caller, std::string_view command, const std::string& args) {
    if (gate_ && !gate_(caller)) return {false, "refused by the gate"};
    if (!command_handler_) return {false, "no command handler"};
    // The reply writes into this local, so the handler must answer before it returns. Without a
    // reply "no answer" stands; with several the last one wins.
    CommandResult result{false, "no answer"};
    command_handler_(caller, std::string(command), args, [&](CommandResult r) { result = std::move(r); });
    return result;
}

void FakeShell::fire_focus(std::string_view label, bool focused) {
    auto* w = window(label);
    if (w && w->on_focus) w->on_focus(focused);
}

// Runs each task unlocked, so a task may post another, which then runs in the same call: one task
// that posts a second gives 2. A task that keeps posting itself would keep this from returning.
std::size_t FakeShell::run_posted() {
    std::size_t n = 0;
    for (;;) {
        std::function<void()> fn;
        {
            std::lock_guard lock(mutex_);
            if (posted_.empty()) return n;
            fn = std::move(posted_.front());
            posted_.pop_front();
        }
        fn();
        ++n;
    }
}

std::size_t FakeShell::posted_count() const {
    std::lock_guard lock(mutex_);
    return posted_.size();
}

bool FakeShell::has_listener(std::string_view event) const {
    std::lock_guard lock(mutex_);
    for (auto& [name, l] : listeners_)
        if (name == event) return true;
    return false;
}

// Names come in the order of registration, repeated when an event has several listeners.
std::vector<std::string> FakeShell::listener_order() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (auto& [name, l] : listeners_) out.push_back(name);
    return out;
}

// Points into the window map, or is null for an unknown label. The methods that take a label turn
// that null into false, an empty optional or no action, and record no call.
FakeShell::Window* FakeShell::window(std::string_view label) {
    auto it = windows.find(label);
    return it == windows.end() ? nullptr : &it->second;
}

void FakeShell::emit(std::string_view event, std::string payload_json) {
    std::vector<Listener> targets;
    {
        std::lock_guard lock(mutex_);
        // Recorded before the listeners run, so an event that a listener emits in answer comes
        // after its cause.
        emitted_.push_back({std::string(event), payload_json});
        for (auto& [name, l] : listeners_)
            if (name == event) targets.push_back(l);
    }
    // A back-end emit also reaches the back end's own listeners.
    for (auto& l : targets) l(payload_json);
}

void FakeShell::emit_built(std::string_view event, BuiltJson payload, std::function<void()> taken) {
    std::vector<Listener> targets;
    {
        std::lock_guard lock(mutex_);
        // The extra true marks the entry as sent through emit_built; the text is copied because
        // the listeners still need it.
        emitted_.push_back({std::string(event), payload.text, true});
        for (auto& [name, l] : listeners_)
            if (name == event) targets.push_back(l);
    }
    for (auto& l : targets) l(payload.text);
    // Runs last, on the calling thread, once the listeners have had the text.
    if (taken) taken();
}

void FakeShell::listen(std::string_view event, Listener listener) {
    std::lock_guard lock(mutex_);
    listeners_.emplace_back(std::string(event), std::move(listener));
}

void FakeShell::set_command_handler(CommandHandler handler) { command_handler_ = std::move(handler); }
// Neither the handler nor the gate is stored under mutex_, so set both before another thread fires
// events.
void FakeShell::set_gate(Gate gate) { gate_ = std::move(gate); }

void FakeShell::post(std::function<void()> fn) {
    std::lock_guard lock(mutex_);
    posted_.push_back(std::move(fn));
}

bool FakeShell::open(std::string_view target) {
    // A refused target leaves no trace in opened_, whether refused by the flag or by the check.
    if (fail_open || !core::openable(target)) return false;
    std::lock_guard lock(mutex_);
    opened_.emplace_back(target);
    return true;
}

std::vector<std::string> FakeShell::opened() const {
    std::lock_guard lock(mutex_);
    return opened_;
}

bool FakeShell::create_window(const WindowSpec& spec, std::string* error) {
    // Written before the failure switch is read, so a failed attempt shows up in the calls too.
    calls.push_back("create " + spec.label + " " + spec.url);
    if (fail_create_window) {
        if (error) *error = "window creation failed";
        return false;
    }
    Window w;
    w.spec = spec;
    w.visible = spec.visible;
    // The first monitor's scale turns the asked size into pixels: 34 by 58 at scale 1.5 gives 51
    // by 87. Without monitors the scale is 1.
    const double s = monitors.empty() ? 1.0 : monitors.front().scale;
    w.size = {static_cast<int>(std::lround(spec.width * s)), static_cast<int>(std::lround(spec.height * s))};
    // A second window with the same label replaces the first, including its position and focus
    // callback.
    windows[spec.label] = std::move(w);
    return true;
}

bool FakeShell::has_window(std::string_view label) { return window(label) != nullptr; }

bool FakeShell::set_inner_size(std::string_view label, double width, double height) {
    auto* w = window(label);
    if (!w) return false;
    // The scale of the monitor the window is on now, or 1 when there is none. Moving the window
    // later does not recompute the stored size.
    const double s = scale_factor(label).value_or(1.0);
    w->size = {static_cast<int>(std::lround(width * s)), static_cast<int>(std::lround(height * s))};
    calls.push_back("size " + std::string(label) + " " + std::to_string(w->size.width) + "x" +
                    std::to_string(w->size.height));
    return true;
}

void FakeShell::set_drawn_area(std::string_view label, std::vector<ShapeRect> rects) {
    auto* w = window(label);
    if (!w) return;
    calls.push_back("shape " + std::string(label) + " " + std::to_string(rects.size()));
    w->drawn_area = std::move(rects);
}

bool FakeShell::set_outer_position(std::string_view label, PointI position) {
    auto* w = window(label);
    if (!w) return false;
    w->position = position;
    calls.push_back("move " + std::string(label) + " " + std::to_string(position.x) + "," +
                    std::to_string(position.y));
    return true;
}

std::optional<PointI> FakeShell::outer_position(std::string_view label) {
    auto* w = window(label);
    if (!w) return std::nullopt;
    return w->position;
}

std::optional<SizeI> FakeShell::outer_size(std::string_view label) {
    auto* w = window(label);
    if (!w) return std::nullopt;
    return w->size;
}

std::optional<double> FakeShell::scale_factor(std::string_view label) {
    auto m = current_monitor(label);
    if (!m) return std::nullopt;
    return m->scale;
}

std::optional<Monitor> FakeShell::current_monitor(std::string_view label) {
    auto* w = window(label);
    // An override of -2 means no current monitor although some exist. From 0 up it is an index,
    // and at() throws when that is out of range; other negative values leave the choice to the
    // position.
    if (!w || monitors_fail || monitors.empty() || current_monitor_override == -2) return std::nullopt;
    if (current_monitor_override >= 0) return monitors.at(static_cast<std::size_t>(current_monitor_override));
    for (const auto& m : monitors) {
        const auto& f = m.frame;
        // Only the window's top left corner counts, and the far edges are excluded: a frame at x 0
        // with width 1920 holds 0 to 1919, so 1920 falls to a neighbour.
        if (f.x <= w->position.x && w->position.x < f.x + f.width && f.y <= w->position.y &&
            w->position.y < f.y + f.height)
            return m;
    }
    // A window outside every frame is given the first monitor.
    return monitors.front();
}

std::optional<std::vector<Monitor>> FakeShell::available_monitors() {
    // A failed query is an empty optional; having no monitors is an empty list.
    if (monitors_fail) return std::nullopt;
    return monitors;
}

std::optional<PointF> FakeShell::cursor_position() { return cursor; }

bool FakeShell::release_content_focus(std::string_view label) {
    if (!window(label)) return false;
    calls.push_back("release-content-focus " + std::string(label));
    return true;
}

bool FakeShell::set_focus(std::string_view label) {
    auto* w = window(label);
    if (!w) return false;
    // Only counts the request. The focus callback runs when a test calls fire_focus.
    ++w->focus_requests;
    calls.push_back("focus " + std::string(label));
    return true;
}

bool FakeShell::show(std::string_view label) {
    auto* w = window(label);
    if (!w) return false;
    w->visible = true;
    calls.push_back("show " + std::string(label));
    return true;
}

bool FakeShell::set_visible_on_all_workspaces(std::string_view label, bool visible) {
    auto* w = window(label);
    if (!w) return false;
    w->all_workspaces = visible;
    calls.push_back("all-workspaces " + std::string(label));
    return true;
}

void FakeShell::on_focus_changed(std::string_view label, std::function<void(bool)> fn) {
    if (auto* w = window(label)) w->on_focus = std::move(fn);
}

void FakeShell::choose_folder(const FolderDialog& dialog, FolderChosen done) {
    calls.push_back("choose-folder " + dialog.parent);
    // Nothing is answered here: the dialog waits until answer_folder_dialog names its index,
    // counted from 0 in the order of asking.
    folder_dialogs.push_back({dialog, std::move(done), false});
}

bool FakeShell::answer_folder_dialog(std::size_t index, std::optional<std::string> uri) {
    if (index >= folder_dialogs.size() || folder_dialogs[index].answered) return false;
    // Marked before the callback runs, so answering the same dialog again from inside it returns
    // false.
    folder_dialogs[index].answered = true;
    // A copy: the answer may ask for another dialog and grow the list.
    auto done = folder_dialogs[index].done;
    if (done) done(std::move(uri));
    return true;
}

std::optional<std::vector<DesktopWindow>> FakeShell::desktop_windows() {
    calls.push_back("desktop-windows");
    return desktop;
}

std::optional<std::uint64_t> FakeShell::desktop_window_holding(std::uint64_t id) {
    calls.push_back("desktop-window-holding " + std::to_string(id));
    // An entry in holders wins. Without one, a window on the desktop list is its own holder, and
    // an unknown id gives an empty optional.
    if (auto h = holders.find(id); h != holders.end()) return h->second;
    if (desktop)
        for (const auto& w : *desktop)
            if (w.id == id) return id;
    return std::nullopt;
}

bool FakeShell::activate_desktop_window(std::uint64_t id) {
    // A failed attempt is recorded here too; `activated` holds only the successful ones.
    calls.push_back("activate " + std::to_string(id));
    if (fail_activate) return false;
    activated.push_back(id);
    return true;
}

void FakeShell::ask(const MessageDialog& dialog, DialogAnswered done) {
    calls.push_back("ask " + dialog.parent);
    std::lock_guard lock(mutex_);
    dialogs.push_back({dialog, std::move(done), false});
}

std::size_t FakeShell::dialog_count() const {
    std::lock_guard lock(mutex_);
    return dialogs.size();
}

bool FakeShell::answer_dialog(std::size_t index, std::optional<std::string> button) {
    DialogAnswered done;
    {
        std::lock_guard lock(mutex_);
        if (index >= dialogs.size() || dialogs[index].answered) return false;
        dialogs[index].answered = true;
        // Copied out under the lock and called after it, so the answer may ask again, which takes
        // mutex_ and can grow the list.
        done = dialogs[index].done;
    }
    if (done) done(std::move(button));
    return true;
}

void FakeShell::set_default_window_icon(const Icon& icon) { icon_ = icon; }
std::optional<Icon> FakeShell::default_window_icon() { return icon_; }

bool FakeShell::create_tray(const Icon&, const std::vector<MenuItem>& items,
                            std::function<void(const std::string& id)> on_item, std::string* error) {
    // A failure leaves the items and handler of an earlier tray as they were.
    if (fail_create_tray) {
        if (error) *error = "tray icon creation failed";
        return false;
    }
    tray_items = items;
    tray_handler = std::move(on_item);
    return true;
}

bool FakeShell::run(const std::function<bool(std::string* error)>& setup, std::string* error) {
    // There is no event loop: setup runs on the calling thread, its exceptions reach the caller,
    // and posted tasks still wait for run_posted.
    return setup(error);
}

// Ends the whole process at once, without running destructors or exit handlers.
void FakeShell::exit(int status) { std::_Exit(status); }

bool FakeShell::restart(std::string* error) {
    calls.push_back("restart");
    if (fail_restart) {
        if (error) *error = "restart failed";
        return false;
    }
    // Unlike exit, a restart returns to the caller and is only counted.
    ++restarts;
    return true;
}

}  // namespace qv::platform
