// The self-update's door: the 300 s update watch, the check at launch, the
// staged update announced again on every "ui-ready", and "apply-update".
// It announces no capability (the page always offers its update action).
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>

#include "core/door.h"
#include "platform/shell.h"
#include "updater/pending.h"
#include "updater/runtime.h"

namespace qv::updater {

// The feature's state.
struct Updater {
    explicit Updater(platform::Shell& s) : shell(s) {}
    Updater(const Updater&) = delete;
    Updater& operator=(const Updater&) = delete;

    platform::Shell& shell;
    PendingUpdate pending;

    // Set when a download has just been staged and announced, taken by the
    // panel's own listener of that announcement: only a fresh staging opens
    // the panel, not the same news told again to a page that (re)loads.
    std::atomic<bool> panel_opening{false};

    // When the throttle last let a check through.
    std::mutex last_check_mutex;
    std::optional<std::chrono::steady_clock::time_point> last_check;

    // The settings, watch and download tasks. Declared last: destroyed
    // first, it waits for the tasks that still use the rest.
    Runtime runtime;
};

Updater& attach(core::Registrar& r);

}  // namespace qv::updater
