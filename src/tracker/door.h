// The activity tracker's door: the tracker (replay of the event log, its rows
// answered on every "ui-ready", the poll thread), raising a terminal
// ("focus-terminal", "new-terminal") and the consent dialog
// ("enable-tracking"); the capabilities "enableTracking" and "newTerminal".
#pragma once

#include <functional>
#include <optional>

#include <nlohmann/json.hpp>

#include "core/door.h"
#include "platform/shell.h"
#include "tracker/tracker.h"

namespace qv::tracker {

// What installing the status hooks answered: the "hooks" payload and, when
// one of the user's files was refused, the notice to show over the panel.
struct HooksInstalled {
    nlohmann::ordered_json status;
    std::optional<platform::MessageDialog> notice;
};

// What the tracker's glue needs from the panel, handed over by the panel.
struct PanelLinks {
    // True only the first time it is asked in this run: the one-time
    // workspace-setting prompt may be shown.
    std::function<bool()> claim_space_prompt;
    // Opens the panel (main thread), once the user has turned tracking on.
    std::function<void()> open_panel;
    // The desktop around the panel: the terminal windows to raise and the
    // panel's own dialogs (main thread). None: nothing is found or asked.
    platform::Desktop* desktop = nullptr;
    // Installs the status hooks once the user has turned tracking on (the
    // installer is a feature of its own); runs on the caller's thread.
    std::function<HooksInstalled()> install_hooks;
};

// The feature's state: the rows and the links to the panel.
struct Tracking {
    Tracking(core::Outlet& o, PanelLinks links) : outlet(o), panel(std::move(links)) {}
    Tracking(const Tracking&) = delete;
    Tracking& operator=(const Tracking&) = delete;

    // The panel's desktop, or one that finds and asks nothing.
    platform::Desktop& desktop() {
        static platform::Desktop none;
        return panel.desktop ? *panel.desktop : none;
    }

    core::Outlet& outlet;
    PanelLinks panel;
    Tracker tracker;
};

Tracking& attach(core::Registrar& r, PanelLinks panel);

}  // namespace qv::tracker
