#include "lib/subsystems.h"

#include "lib/folder_picker.h"

namespace qv::subsystems {

void migrate_staff_seats(App&) {}
void start_update_watch(App&) {}
void build_tray(App&) {}
void start_terminal_sessions(App&) {}
void register_roster_events(App&) {}
void start_tracker(App&) {}
void spawn_update_check_on_launch(App&) {}

bool register_focus_terminal(App&) { return false; }
bool register_new_terminal(App&) { return false; }
bool register_enable_tracking(App&) { return false; }
bool register_choose_folder(App& app) {
    app.shell.listen("choose-folder",
                     [&app](const std::string& payload) { folder_picker::on_choose_folder(app, payload); });
    return true;
}
bool register_board_file_load(App&) { return false; }
bool register_board_file_save(App&) { return false; }
bool register_board_synthesize(App&) { return false; }
bool register_apply_update(App&) { return false; }

}  // namespace qv::subsystems
