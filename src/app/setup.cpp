/*
 * Brings up the panel and connects its events to their handlers. setup creates and shows the
 * window, starts the hover watch and the tray, lets each feature door register itself, and
 * attaches the panel's own listeners last. The order carries data: the tray takes the window icon
 * set during window creation, and the handshake payload lists the capabilities the doors have
 * announced by then. A failed window returns false directly; an exception from a later step is
 * turned into false and its message.
 */
#include "app/setup.h"

#include <stdexcept>

#include "app/copy_text.h"
#include "app/doors.h"
#include "app/icon.h"
#include "app/placement.h"
#include "app/tray.h"
#include "core/json_decode.h"

namespace qv::app {

std::string app_version_payload(std::string_view version, long panel_owner, const core::Registrar& doors) {
    // A plain json object keeps its members in ascending key order.
    nlohmann::json payload;
    // Defaults go in first and announced flags overwrite them: when only "terminal" is announced,
    // it is true and the other three are false. A flag outside the known list is added as well.
    for (const auto& flag : kKnownCapabilities) payload[std::string(flag)] = false;
    for (const auto& flag : doors.capabilities()) payload[flag] = true;
    payload["panelOwner"] = std::to_string(panel_owner);
    payload["version"] = std::string(version);
    return json_decode::dump(payload);
}

void attach_panel(App& app, core::Registrar& r, const SetupOptions& options) {
    r.listen("rail-expand-row", [&app](const std::string& p) { on_rail_expand_row(app, p); });
    r.listen("set-panel-bounds", [&app](const std::string& p) { on_set_panel_bounds(app, p); });
    r.listen("rail-drag-start", [&app](const std::string&) { on_rail_drag_start(app); });
    r.listen("rail-drag-end", [&app](const std::string&) { on_rail_drag_end(app); });
    r.listen("panel-shape", [&app](const std::string& p) { on_panel_shape(app, p); });
    r.listen("copy-text", [&app](const std::string& p) { on_copy_text(app, p); });
    r.listen("paste-primary", [&app](const std::string&) { on_paste_primary(app); });
    r.listen("paste-clipboard", [&app](const std::string&) { on_paste_clipboard(app); });
    // Built once, here, so a capability announced later would not reach the page. The listener
    // keeps its own copy of the text.
    const std::string version_payload = app_version_payload(options.version, options.panel_owner, r);
    r.listen("ui-ready", [&app, version_payload](const std::string&) {
        // Runs for every "ui-ready", so a reloaded page is counted and gets the version again.
        ++app.page_loads;
        app.shell.emit("app-version", version_payload);
    });
}

namespace {

bool create_panel_window(App& app, const SetupOptions& options, std::string* error) {
    auto& shell = app.shell;
    // Without a remote page (no web host) nothing is probed.
    const bool remote = !options.remote_url.empty() && options.remote_reachable && options.remote_reachable();

    platform::WindowSpec spec;
    spec.label = kMainWindow;
    spec.title = "quillvane";
    spec.url = remote ? options.remote_url : "index.html";
    spec.width = kCollapsedWidth;
    spec.height = kInitialHeight;
    spec.resizable = false;
    // Stays hidden until it has been placed below, so it does not show up at an unplaced position
    // first.
    spec.visible = false;
    spec.decorations = false;
    spec.transparent = true;
    spec.always_on_top = true;
    spec.shadow = false;
    // The tray's build fails without this icon.
    shell.set_default_window_icon(default_window_icon());
    if (!shell.create_window(spec, error)) return false;

    attach_focus_loss(app);
    shell.set_visible_on_all_workspaces(kMainWindow, true);
    apply_panel_bounds(app, kCollapsedWidth, kInitialHeight, kDefaultOffset);
    shell.show(kMainWindow);
    return true;
}

}  // namespace

bool setup(App& app, const SetupOptions& options, std::string* error) {
    try {
        // No taskbar entry: the window shell creates the panel with
        // skip-taskbar, which is what an accessory application is here.
        if (!create_panel_window(app, options, error)) return false;
        start_hover_watch(app);
        app::build_or_throw(app);

        // The features, in order; the page events of the panel's table are
        // held and bound last, in the table's order.
        auto& r = app.registrar;
        r.bind_late_in_order(app::late_page_events());
        for (const auto& door : app::doors(app)) door.attach(r);
        attach_panel(app, r, options);
        r.bind_late();
        return true;
    } catch (const std::exception& e) {
        if (error) *error = e.what();
        return false;
    }
}

}  // namespace qv::app
