// The self-update as the application uses it: download tasks that check,
// download, verify, stage and announce ("update-ready"), and applying the
// staged update when the page asks ("apply-update").
#pragma once

#include <string>

#include "updater/door.h"

namespace qv::updater {

// Each starts one download task at once, whatever is staged.
void spawn_check_on_launch(Updater& u);
void check_now(Updater& u);
// Starts one download task unless an update is staged.
void check_on_open(Updater& u);

// One check, download, staging and announcement; the body of a download
// task (blocking).
void download_and_announce(Updater& u);

// Main thread: takes the staged update out and hands it to the installer;
// restarts the application through the window shell when it is installed.
void apply(Updater& u);

// The "update-ready" payload for a version.
std::string update_ready_payload(const std::string& version);

// Registers "apply-update": posts one `apply` to the main thread.
void register_apply_update(core::Registrar& r, Updater& u);

}  // namespace qv::updater
