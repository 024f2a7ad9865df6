// The running panel: the window shell, the panel's own state, the registrar
// every feature's door is attached to, and the few links from the panel to
// the features it drives (the update throttle, the tray's update check).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "app/popover_state.h"
#include "core/door.h"
#include "platform/shell.h"

namespace qv::app {

using platform::kMainWindow;

struct App {
    explicit App(platform::Shell& s) : shell(s) {}
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    platform::Shell& shell;
    PopoverState popover;

    // Called whenever the panel is shown or expanded. The updater's door
    // installs its throttle here; until then showing the panel checks nothing.
    std::function<void(App&)> update_throttle;
    // The tray's "Check for Updates…"; nothing until the updater's door is in.
    std::function<void()> check_for_updates;

    // Counts the page's "ui-ready"s. A page loaded afresh (a reload, a new
    // web process) knows nothing the back end told the page before it.
    std::atomic<std::uint64_t> page_loads{0};

    // The hover watch's thread; stopped and joined when the App goes (only
    // tests ever destroy one).
    std::jthread hover_watch;

    // Where the doors register; owns the features' state. Declared last:
    // destroyed first, while the rest is still there for their threads.
    core::Registrar registrar{shell};
};

// Builds the application on the real window shell and runs it; returns only
// through process exit.
[[noreturn]] void run(int argc, char** argv);

}  // namespace qv::app
