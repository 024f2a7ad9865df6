// The places where the set-up step starts each subsystem. A subsystem that is
// not in this build yet has an empty start: the program runs without it and
// nothing on the page may count on it.
#pragma once

#include "lib/app.h"

namespace qv::subsystems {

void migrate_staff_seats(App& app);          // staff seats (roster)
void start_update_watch(App& app);           // self-update: the 300 s watch
void build_tray(App& app);                   // tray icon and menu
void start_terminal_sessions(App& app);      // terminal sessions and their events
void register_roster_events(App& app);       // roster, capabilities, seats
void start_tracker(App& app);                // activity tracker: replay and poll
void spawn_update_check_on_launch(App& app); // self-update: the check at launch

// Page events owned by subsystems that are not in this build yet; each
// returns false when it registered nothing.
bool register_focus_terminal(App& app);
bool register_new_terminal(App& app);
bool register_enable_tracking(App& app);
bool register_choose_folder(App& app);
bool register_board_file_load(App& app);
bool register_board_file_save(App& app);
bool register_board_synthesize(App& app);
bool register_apply_update(App& app);

}  // namespace qv::subsystems
