/*
 * Wires the features to the panel. Each door is a name with an attach function, and the link
 * builders hand features small callbacks in place of the App itself. Those callbacks keep a
 * reference to the App, so it must outlive every feature holding them. Some links work the other
 * way: the updater passes functions in, which are stored in the App for later calls.
 */
#include "app/doors.h"

#include "app/placement.h"
#include "avatar/door.h"
#include "board/door.h"
#include "install/door.h"
#include "install/install.h"
#include "pty/door.h"
#include "roster/door.h"
#include "seats/door.h"
#include "tools/door.h"
#include "updater/door.h"

namespace qv::app {

std::vector<core::Door> doors(App& app) {
    return {
        {"pty", [&app](core::Registrar& r) { pty::attach(r, pty_links(app)); }},
        {"roster", [](core::Registrar& r) { roster::attach(r); }},
        {"seats", seats::attach},
        {"tools", [](core::Registrar& r) { tools::attach(r); }},
        {"avatar", [](core::Registrar& r) { avatar::attach(r); }},
        {"tracker", [&app](core::Registrar& r) { tracker::attach(r, tracker_links(app)); }},
        {"updater", [&app](core::Registrar& r) { updater::attach(r, updater_links(app)); }},
        {"install", install::attach},
        {"board", board::attach},
    };
}

const std::vector<std::string>& late_page_events() {
    // Built on the first call and kept for the life of the program, so the returned reference
    // stays good.
    static const std::vector<std::string> events = {
        "focus-terminal",  "new-terminal",    "rail-expand-row", "set-panel-bounds", "rail-drag-start",
        "rail-drag-end",   "enable-tracking", "choose-folder",   "board-file-load",  "board-file-save",
        "board-synthesize", "ui-ready",       "update-ready",    "apply-update",
    };
    return events;
}

pty::PanelLinks pty_links(App& app) {
    pty::PanelLinks links;
    links.choose_folder = [&app](const platform::FolderDialog& dialog, platform::FolderChosen done) {
        app.shell.choose_folder(dialog, std::move(done));
    };
    links.focus_panel = [&app] {
        if (app.shell.has_window(kMainWindow)) app.shell.set_focus(kMainWindow);
    };
    return links;
}

tracker::PanelLinks tracker_links(App& app) {
    tracker::PanelLinks links;
    links.claim_space_prompt = [&app] {
        // Testing and setting the flag under one lock lets a single caller win: the first gets
        // true, later ones false while the flag stays set.
        std::lock_guard lock(app.popover.space_prompt_mutex);
        if (app.popover.space_prompt_shown) return false;
        app.popover.space_prompt_shown = true;
        return true;
    };
    // False means the panel takes the focus and is held open until the pointer has been inside or
    // the focus is lost; the updater's link passes true and gets neither.
    links.open_panel = [&app] { show_popover(app, false); };
    links.desktop = &app.shell;
    links.install_hooks = [] {
        const install::Status status = install::run_install();
        return tracker::HooksInstalled{install::to_json(status), install::refusal_notice(status, platform::kMainWindow)};
    };
    return links;
}

updater::PanelLinks updater_links(App& app) {
    updater::PanelLinks links;
    links.open_panel = [&app] { show_popover(app, true); };
    links.restart = [&app](std::string* error) { return app.shell.restart(error); };
    links.on_panel_shown = [&app](std::function<void()> throttle) {
        // The App's slot takes an App&, so the plain function is wrapped. show_popover and
        // hover_tick test the slot before calling it, as it may not be set yet.
        app.update_throttle = [throttle = std::move(throttle)](App&) { throttle(); };
    };
    links.on_check_asked = [&app](std::function<void()> check) { app.check_for_updates = std::move(check); };
    return links;
}

}  // namespace qv::app
