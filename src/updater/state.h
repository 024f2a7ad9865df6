// The self-update's state: the staged update, the throttle's time, the
// download tasks, and the links to the panel it was handed.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>

#include "core/outlet.h"
#include "updater/door.h"
#include "updater/pending.h"
#include "updater/runtime.h"

namespace qv::updater {

// The feature's state.
struct Updater {
    explicit Updater(core::Outlet& o, PanelLinks links = {}) : outlet(o), panel(std::move(links)) {}
    Updater(const Updater&) = delete;
    Updater& operator=(const Updater&) = delete;

    core::Outlet& outlet;
    const PanelLinks panel;
    PendingUpdate pending;

    // Set when a download has just been staged and announced, taken by the
    // back end's own listener of that announcement (on_update_ready): only a fresh staging opens
    // the panel, not the same news told again to a page that (re)loads.
    std::atomic<bool> panel_opening{false};

    // When the throttle last let a check through.
    std::mutex last_check_mutex;
    std::optional<std::chrono::steady_clock::time_point> last_check;

    // The settings, watch and download tasks. Declared last: destroyed
    // first, it waits for the tasks that still use the rest.
    Runtime runtime;
};

}  // namespace qv::updater
