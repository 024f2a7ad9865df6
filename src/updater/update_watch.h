// The update throttle and the 300 s update watch. Showing or expanding the
// panel and the watch pass through the throttle, which lets one check through
// at most once per 60 s and, while an update is staged, only announces.
#pragma once

#include "updater/state.h"

namespace qv::updater {

// The throttle: at most once per 60 whole seconds (by the runtime's clock)
// it records the time, emits "popover-shown" and calls check_on_open.
void maybe_check(Updater& u);

// Starts the watch thread: first throttled check 300 s after start, then
// every 300 s.
void start_update_watch(Updater& u);

}  // namespace qv::updater
