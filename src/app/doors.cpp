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
#include "updater/update_watch.h"
#include "updater/updater.h"

namespace qv::app {

std::vector<core::Door> doors(App& app) {
    return {
        {"pty", pty::attach},
        {"roster", [](core::Registrar& r) { roster::attach(r); }},
        {"seats", seats::attach},
        {"tools", [](core::Registrar& r) { tools::attach(r); }},
        {"avatar", [](core::Registrar& r) { avatar::attach(r); }},
        {"tracker", [&app](core::Registrar& r) { tracker::attach(r, tracker_links(app)); }},
        {"updater", [&app](core::Registrar& r) { connect_updater(app, updater::attach(r)); }},
        {"install", install::attach},
        {"board", board::attach},
    };
}

const std::vector<std::string>& late_page_events() {
    static const std::vector<std::string> events = {
        "focus-terminal",  "new-terminal",    "rail-expand-row", "set-panel-bounds", "rail-drag-start",
        "rail-drag-end",   "enable-tracking", "choose-folder",   "board-file-load",  "board-file-save",
        "board-synthesize", "ui-ready",       "update-ready",    "apply-update",
    };
    return events;
}

tracker::PanelLinks tracker_links(App& app) {
    tracker::PanelLinks links;
    links.claim_space_prompt = [&app] {
        std::lock_guard lock(app.popover.space_prompt_mutex);
        if (app.popover.space_prompt_shown) return false;
        app.popover.space_prompt_shown = true;
        return true;
    };
    links.open_panel = [&app] { show_popover(app, false); };
    links.install_hooks = [] {
        const install::Status status = install::run_install();
        return tracker::HooksInstalled{install::to_json(status), install::refusal_notice(status, platform::kMainWindow)};
    };
    return links;
}

void connect_updater(App& app, updater::Updater& u) {
    app.updater = &u;
    app.update_throttle = [&u](App&) { updater::maybe_check(u); };
    app.check_for_updates = [&u] { updater::check_now(u); };
}

}  // namespace qv::app
