// A recording window shell for tests: it keeps a small simulated world
// (monitors, windows, cursor), records every call and emitted event, and lets
// tests fire page events, commands, focus changes and tray items.
#pragma once

#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/shell.h"

namespace qv::platform {

class FakeShell final : public Shell {
public:
    struct Emitted {
        std::string event;
        std::string payload;
        bool built = false;  // came through emit_built (not checked again by a real bridge)
    };
    struct Window {
        WindowSpec spec;
        PointI position;  // physical
        SizeI size;       // physical
        bool visible = false;
        bool all_workspaces = false;
        int focus_requests = 0;
        std::function<void(bool)> on_focus;
        std::vector<ShapeRect> drawn_area;
    };

    // --- The simulated world (set by tests) --------------------------------
    std::vector<Monitor> monitors;
    bool monitors_fail = false;
    std::optional<PointF> cursor;
    std::map<std::string, Window, std::less<>> windows;
    // Forces current_monitor to answer this index (or nothing for -2); -1
    // means the monitor whose frame holds the window's top-left corner.
    int current_monitor_override = -1;

    // --- Recording ---------------------------------------------------------
    std::vector<std::string> calls;  // window operations, e.g. "move main 10,20"

    std::vector<Emitted> emitted() const;
    std::vector<Emitted> take_emitted();
    std::vector<Emitted> emitted_named(std::string_view event) const;

    // --- Driving -------------------------------------------------------------
    // Folder dialogs asked for, oldest first; a test answers one with a URI
    // (or nothing for a cancel). False when there is no such dialog or it
    // was answered already.
    struct FolderDialogCall {
        FolderDialog dialog;
        FolderChosen done;
        bool answered = false;
    };
    std::vector<FolderDialogCall> folder_dialogs;
    bool answer_folder_dialog(std::size_t index, std::optional<std::string> uri);

    // Delivers a page event as the window shell would: through the gate, then
    // to every listener of that name, synchronously.
    bool fire_page_event(const Caller& caller, std::string_view event, const std::string& payload);
    // Calls a command through the gate and the handler; returns its answer.
    CommandResult fire_command(const Caller& caller, std::string_view command, const std::string& args);
    void fire_focus(std::string_view label, bool focused);
    std::size_t run_posted();
    std::size_t posted_count() const;
    bool has_listener(std::string_view event) const;
    std::vector<std::string> listener_order() const;

    Window* window(std::string_view label);

    // --- Shell ----------------------------------------------------------------
    void emit(std::string_view event, std::string payload_json = "null") override;
    void emit_built(std::string_view event, BuiltJson payload, std::function<void()> taken) override;
    void listen(std::string_view event, Listener listener) override;
    void set_command_handler(CommandHandler handler) override;
    void set_gate(Gate gate) override;
    void post(std::function<void()> fn) override;
    // Records what it is asked to open instead of opening it: only what the
    // real opener would take (see core::openable); false for the rest, and
    // for everything while fail_open is set.
    bool open(std::string_view target) override;
    std::vector<std::string> opened() const;
    bool fail_open = false;

    bool create_window(const WindowSpec& spec, std::string* error) override;
    bool has_window(std::string_view label) override;
    bool set_inner_size(std::string_view label, double width, double height) override;
    void set_drawn_area(std::string_view label, std::vector<ShapeRect> rects) override;
    void set_selection_text(Selection which, std::string text) override {
        (which == Selection::clipboard ? clipboard : primary) = std::move(text);
    }
    void request_selection_text(Selection which, std::function<void(std::optional<std::string>)> done) override {
        const std::string& text = which == Selection::clipboard ? clipboard : primary;
        if (done) done(text.empty() ? std::nullopt : std::optional<std::string>(text));
    }
    std::string clipboard;
    std::string primary;
    bool set_outer_position(std::string_view label, PointI position) override;
    std::optional<PointI> outer_position(std::string_view label) override;
    std::optional<SizeI> outer_size(std::string_view label) override;
    std::optional<double> scale_factor(std::string_view label) override;
    std::optional<Monitor> current_monitor(std::string_view label) override;
    std::optional<std::vector<Monitor>> available_monitors() override;
    std::optional<PointF> cursor_position() override;
    bool set_focus(std::string_view label) override;
    bool release_content_focus(std::string_view label) override;
    bool show(std::string_view label) override;
    bool set_visible_on_all_workspaces(std::string_view label, bool visible) override;
    void on_focus_changed(std::string_view label, std::function<void(bool)> fn) override;
    void choose_folder(const FolderDialog& dialog, FolderChosen done) override;

    void set_default_window_icon(const Icon& icon) override;
    std::optional<Icon> default_window_icon() override;
    bool create_tray(const Icon& icon, const std::vector<MenuItem>& items,
                     std::function<void(const std::string& id)> on_item, std::string* error) override;
    std::vector<MenuItem> tray_items;
    std::function<void(const std::string&)> tray_handler;

    bool run(const std::function<bool(std::string* error)>& setup, std::string* error) override;
    [[noreturn]] void exit(int status) override;
    // Records the restart instead of doing it; fails when told to.
    bool restart(std::string* error) override;
    int restarts = 0;
    bool fail_restart = false;
    bool fail_create_tray = false;

    bool fail_create_window = false;

    // --- The desktop --------------------------------------------------------
    // The simulated desktop's windows (nothing: it cannot be read), which
    // window holds which X window (a window not named here holds itself
    // when it is listed), the activations asked for, and the dialogs shown.
    std::optional<std::vector<DesktopWindow>> desktop;
    std::map<std::uint64_t, std::uint64_t> holders;
    std::vector<std::uint64_t> activated;
    bool fail_activate = false;
    struct DialogCall {
        MessageDialog dialog;
        DialogAnswered done;
        bool answered = false;
    };
    std::vector<DialogCall> dialogs;
    // Answers dialog `index` (a button's text, or nothing for a close).
    bool answer_dialog(std::size_t index, std::optional<std::string> button);
    std::size_t dialog_count() const;

    std::optional<std::vector<DesktopWindow>> desktop_windows() override;
    std::optional<std::uint64_t> desktop_window_holding(std::uint64_t id) override;
    bool activate_desktop_window(std::uint64_t id) override;
    void ask(const MessageDialog& dialog, DialogAnswered done) override;

private:
    mutable std::mutex mutex_;
    std::vector<Emitted> emitted_;
    std::vector<std::string> opened_;
    std::vector<std::pair<std::string, Listener>> listeners_;
    std::deque<std::function<void()>> posted_;
    CommandHandler command_handler_;
    Gate gate_;
    std::optional<Icon> icon_;
};

}  // namespace qv::platform
