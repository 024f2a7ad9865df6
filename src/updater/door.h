// The self-update's door: the 300 s update watch, the check at launch, the
// staged update announced again on every "ui-ready", the panel opened once
// for a freshly staged update ("update-ready"), and "apply-update". It
// announces no capability (the page always offers its update action).
#pragma once

#include <functional>
#include <string>

#include "core/door.h"
#include "platform/shell.h"

namespace qv::updater {

// What the update needs from the panel, handed over by the panel.
struct PanelLinks {
    // Opens the panel without taking the keyboard focus (main thread), for
    // a freshly staged update.
    std::function<void()> open_panel;
    // Starts the application again once an update is installed (main
    // thread): does not return when it succeeds; false with *error set when
    // it could not.
    std::function<bool(std::string* error)> restart;
    // Hands the panel the update throttle, which it runs whenever it shows or
    // expands, and the tray's "Check for Updates…".
    std::function<void(std::function<void()> throttle)> on_panel_shown;
    std::function<void(std::function<void()> check)> on_check_asked;
};

void attach(core::Registrar& r, PanelLinks panel);

}  // namespace qv::updater
