// The features of the panel, each plugged in through its door. This is the
// one place that knows them all.
#pragma once

#include <string>
#include <vector>

#include "app/app.h"
#include "core/door.h"
#include "platform/shell.h"
#include "pty/door.h"
#include "tracker/door.h"
#include "updater/door.h"

namespace qv::app {

// The feature doors in start order. A new feature adds one line here.
std::vector<core::Door> doors(App& app);

// The page events whose listeners are bound after every door has attached,
// in this order, whichever door registered them.
const std::vector<std::string>& late_page_events();

// What the folder picker needs from the panel: its folder dialog and focus.
pty::PanelLinks pty_links(App& app);

// What the tracker's glue needs from the panel.
tracker::PanelLinks tracker_links(App& app);

// What the update needs from the panel: opening it, the restart, and the
// places the panel runs the update's throttle (when it shows) and check (the
// tray's item).
updater::PanelLinks updater_links(App& app);

}  // namespace qv::app
