#include "lib/subsystems.h"

#include <stdexcept>
#include <string>

#include "lib/focus.h"
#include "lib/folder_picker.h"
#include "lib/tracking_consent.h"
#include "lib/tray.h"
#include "lib/update_watch.h"
#include "pty/events.h"
#include "pty/login_path.h"
#include "tracker/tracker.h"
#include "updater/updater.h"

namespace qv::subsystems {

void migrate_staff_seats(App&) {}
void start_update_watch(App& app) { qv::start_update_watch(app); }
// A tray that cannot be made ends the set-up step: the window shell's run
// turns the exception into a failed start with this error.
void build_tray(App& app) {
    std::string error;
    if (!tray::build(app, &error)) throw std::runtime_error("tray: " + error);
}
// The login shell is asked ahead of time, so the page's first questions
// about the agents do not wait for it.
void start_terminal_sessions(App& app) {
    login_path::prefetch();
    pty::init(app);
}
void register_roster_events(App&) {}
void start_tracker(App& app) { tracker::start(app); }
void spawn_update_check_on_launch(App& app) {
    updater::spawn_check_on_launch(app);
    // A page that loads or reloads after the announcement went out would
    // never offer the staged update (a staged update stops further checks),
    // so every "ui-ready" hears of it again.
    app.shell.listen("ui-ready", [&app](const std::string&) {
        if (auto version = app.pending_update.staged_version())
            app.shell.emit("update-ready", updater::update_ready_payload(*version));
    });
}

bool register_focus_terminal(App& app) {
    app.shell.listen("focus-terminal", [&app](const std::string& payload) { focus::on_focus_terminal(app, payload); });
    return true;
}
bool register_new_terminal(App& app) {
    app.shell.listen("new-terminal", [&app](const std::string& payload) { focus::on_new_terminal(app, payload); });
    return true;
}
// The payload is not read: any text, even one that does not parse, asks.
bool register_enable_tracking(App& app) {
    app.shell.listen("enable-tracking", [&app](const std::string&) { tracking_consent::on_enable_tracking(app); });
    return true;
}
bool register_choose_folder(App& app) {
    app.shell.listen("choose-folder",
                     [&app](const std::string& payload) { folder_picker::on_choose_folder(app, payload); });
    return true;
}
bool register_board_file_load(App&) { return false; }
bool register_board_file_save(App&) { return false; }
bool register_board_synthesize(App&) { return false; }
bool register_apply_update(App& app) {
    updater::register_apply_update(app);
    return true;
}

}  // namespace qv::subsystems
