// The features of the panel, each plugged in through its door. This is the
// one place that knows them all.
#pragma once

#include <string>
#include <vector>

#include "app/app.h"
#include "core/door.h"
#include "platform/shell.h"
#include "tracker/door.h"
#include "updater/door.h"

namespace qv::app {

// The feature doors in start order. A new feature adds one line here.
std::vector<core::Door> doors(App& app);

// The page events whose listeners are bound after every door has attached,
// in this order, whichever door registered them.
const std::vector<std::string>& late_page_events();

// What the tracker's glue needs from the panel.
tracker::PanelLinks tracker_links(App& app);

// Lets the panel drive the updater: its throttle when the panel shows, and
// the tray's check.
void connect_updater(App& app, updater::Updater& u);

}  // namespace qv::app
