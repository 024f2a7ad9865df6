// The running application: the window shell and the three managed state
// objects every subsystem reaches through it.
#pragma once

#include <functional>
#include <string>
#include <thread>

#include "lib/popover_state.h"
#include "platform/shell.h"
#include "tracker/tracker.h"
#include "updater/pending.h"
#include "updater/runtime.h"

namespace qv {

inline constexpr const char* kMainWindow = "main";

struct App {
    explicit App(platform::Shell& s) : shell(s) {}
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    platform::Shell& shell;
    PopoverState popover;
    tracker::Tracker tracker;
    updater::PendingUpdate pending_update;

    // Called whenever the panel is shown or expanded. The update subsystem
    // installs its throttle here; until then showing the panel checks nothing.
    std::function<void(App&)> update_throttle;

    // The hover watch's thread; stopped and joined when the App goes (only
    // tests ever destroy one).
    std::jthread hover_watch;

    // The self-update's settings, watch and download tasks. Declared last:
    // destroyed first, it waits for the tasks that still use the rest.
    updater::Runtime updates;
};

namespace app_lib {

// Builds the application on the real window shell and runs it; returns only
// through process exit.
[[noreturn]] void run(int argc, char** argv);

}  // namespace app_lib
}  // namespace qv
