/*
 * Brings the panel up: creates the main window hidden, places and shows it, starts the subsystems
 * and then registers the page's events. The window has to exist first, because the later steps
 * address it by its label. A failed window creation is returned as false, while a failed tray
 * leaves setup as an exception. The listeners hold the App by reference, so it must outlive the
 * shell's use of them.
 */
#include "lib/setup.h"

#include "lib/icon.h"
#include "core/json_decode.h"
#include "lib/copy_text.h"
#include "lib/placement.h"
#include "lib/subsystems.h"

namespace qv {

std::string app_version_payload(std::string_view version, long panel_owner) {
    // A plain json object keeps its members in ascending key order.
    nlohmann::json payload;
    payload["version"] = std::string(version);
    payload["terminal"] = true;
    // Sent as a string: process id 4242 reaches the page as "4242", not as a number.
    payload["panelOwner"] = std::to_string(panel_owner);
    payload["newTerminal"] = true;
    payload["enableTracking"] = true;
    payload["boardFiles"] = true;
    return json_decode::dump(payload);
}

bool setup(App& app, const SetupOptions& options, std::string* error) {
    auto& shell = app.shell;

    subsystems::migrate_staff_seats(app);

    // No taskbar entry: the window shell creates the panel with
    // skip-taskbar, which is what an accessory application is here.

    const bool remote = options.remote_reachable && options.remote_reachable();

    // The probe runs once, before the window is created. Without a probe the page counts as
    // unreachable and index.html is loaded.
    platform::WindowSpec spec;
    spec.label = kMainWindow;
    spec.title = "quillvane";
    spec.url = remote ? options.remote_url : "index.html";
    spec.width = kCollapsedWidth;
    spec.height = kInitialHeight;
    spec.resizable = false;
    // Stays hidden until the bounds are applied below; show then makes it visible in its place.
    spec.visible = false;
    spec.decorations = false;
    spec.transparent = true;
    spec.always_on_top = true;
    spec.shadow = false;
    shell.set_default_window_icon(default_window_icon());
    // Nothing after this point makes setup return false. On failure no listener has been
    // registered here and no watch started.
    if (!shell.create_window(spec, error)) return false;

    attach_focus_loss(app);
    shell.set_visible_on_all_workspaces(kMainWindow, true);
    apply_panel_bounds(app, kCollapsedWidth, kInitialHeight, kDefaultOffset);
    shell.show(kMainWindow);

    start_hover_watch(app);
    subsystems::start_update_watch(app);
    // Throws std::runtime_error when the tray cannot be made; the hover and update watches have
    // been started by then.
    subsystems::build_tray(app);

    subsystems::start_terminal_sessions(app);
    subsystems::register_roster_events(app);
    subsystems::start_tracker(app);
    // This also registers a "ui-ready" listener of its own, ahead of the one below that sends the
    // version.
    subsystems::spawn_update_check_on_launch(app);

    // The page events of the panel and the start-up handshake, in a fixed
    // order; events of subsystems not in this build are left unregistered.
    subsystems::register_focus_terminal(app);
    subsystems::register_new_terminal(app);
    shell.listen("rail-expand-row", [&app](const std::string& p) { on_rail_expand_row(app, p); });
    shell.listen("set-panel-bounds", [&app](const std::string& p) { on_set_panel_bounds(app, p); });
    shell.listen("rail-drag-start", [&app](const std::string&) { on_rail_drag_start(app); });
    shell.listen("rail-drag-end", [&app](const std::string&) { on_rail_drag_end(app); });
    shell.listen("panel-shape", [&app](const std::string& p) { on_panel_shape(app, p); });
    shell.listen("copy-text", [&app](const std::string& p) { on_copy_text(app, p); });
    shell.listen("paste-primary", [&app](const std::string&) { on_paste_primary(app); });
    subsystems::register_enable_tracking(app);
    subsystems::register_choose_folder(app);
    subsystems::register_board_file_load(app);
    subsystems::register_board_file_save(app);
    subsystems::register_board_synthesize(app);
    const std::string version_payload = app_version_payload(options.version, options.panel_owner);
    // The payload is captured by value because the local string is gone once setup returns. Each
    // "ui-ready" is answered, so a reloaded page gets the version again.
    shell.listen("ui-ready", [&app, version_payload](const std::string&) {
        app.shell.emit("app-version", version_payload);
    });
    shell.listen("update-ready", [&app](const std::string&) { on_update_ready(app); });
    subsystems::register_apply_update(app);
    return true;
}

}  // namespace qv
