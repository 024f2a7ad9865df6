#include "app/tray.h"

#include "install/install.h"
#include "core/json_decode.h"
#include "app/placement.h"
#include <stdexcept>

namespace qv::app {

std::vector<platform::MenuItem> menu_items() {
    return {
        {"open", "Open quillvane"},
        {"enable", "Enable status tracking"},
        {"update", "Check for Updates\u2026"},
        {"quit", "Quit quillvane"},
    };
}

void on_item(App& app, const std::string& id) {
    if (id == "open") {
        show_popover(app, false);
    } else if (id == "enable") {
        // At once, without the page's consent dialog: choosing the item is the consent.
        const install::Status status = install::run_install();
        app.shell.emit("hooks", json_decode::dump(install::to_json(status)));
        show_popover(app, false);
        if (auto notice = install::refusal_notice(status, platform::kMainWindow)) app.shell.ask(*notice, nullptr);
    } else if (id == "update") {
        if (app.check_for_updates) app.check_for_updates();
    } else if (id == "quit") {
        // Ends the process at once: no static destructors run, so the
        // threads still at work (downloads, the watches) are never raced.
        app.shell.exit(0);
    }
}

bool build(App& app, std::string* error) {
    const auto icon = app.shell.default_window_icon();
    if (!icon) {
        if (error) *error = "there is no default window icon for the tray icon";
        return false;
    }
    return app.shell.create_tray(*icon, menu_items(), [&app](const std::string& id) { on_item(app, id); }, error);
}

}  // namespace qv::app

namespace qv::app {

void build_or_throw(App& app) {
    std::string error;
    if (!build(app, &error)) throw std::runtime_error("tray: " + error);
}

}  // namespace qv::app
