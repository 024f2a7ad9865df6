// The self-update as the application uses it: download tasks that check,
// download, verify, stage and announce ("update-ready"), and applying the
// staged update when the page asks ("apply-update").
#pragma once

#include <string>

#include "updater/state.h"

namespace qv::updater {

// What the log and the tray's check say when the build names no update
// manifest.
inline constexpr const char* kChecksOff = "update checks are off: this build names no update host";

// The build names no update manifest: nothing is ever fetched.
bool checks_off(const Updater& u);

// Each starts one download task at once, whatever is staged. Without an
// update manifest the launch check starts nothing and the tray's check says
// that checks are off.
void spawn_check_on_launch(Updater& u);
void check_now(Updater& u);
// Starts one download task unless an update is staged.
void check_on_open(Updater& u);

// Puts a verified download in and announces it ("update-ready"); the panel
// opens for it once (see Updater::panel_opening).
void stage_and_announce(Updater& u, StagedUpdate update);

// Taken by the listener of "update-ready": true once per staging.
bool take_panel_opening(Updater& u);
// The back end's own listener of "update-ready": opens the panel (posted to
// the main thread) when the announcement is of a fresh staging.
void on_update_ready(Updater& u);

// Hands the panel the throttle and the tray's check (see PanelLinks).
void connect_panel(Updater& u);

// One check, download, staging and announcement; the body of a download
// task (blocking).
void download_and_announce(Updater& u);

// Main thread: takes the staged update out and hands it to the installer;
// restarts the application through the panel's link when it is installed.
// A failed installation is told to the page ("apply-update-result" with
// `ok` false and the `error`).
void apply(Updater& u);

// The "update-ready" payload for a version.
std::string update_ready_payload(const std::string& version);

// Registers "apply-update": posts one `apply` to the main thread.
void register_apply_update(core::Registrar& r, Updater& u);

}  // namespace qv::updater
