// "enable-tracking": the page asks to turn status tracking on. A consent
// dialog (osascript) asks the user; only a "Turn on" installs the hooks,
// tells the page the new status ("hooks") and opens the panel.
#pragma once

#include <string>
#include <string_view>

#include "tracker/door.h"

namespace qv::tracking_consent {

extern const std::string_view kConsentScript;

// Shows the dialog and waits for the answer; false when the user declined
// or the dialog could not be shown.
bool confirm_enable_tracking();

// The listener: starts a thread of its own for the dialog and returns.
void on_enable_tracking(tracker::Tracking& t);

}  // namespace qv::tracking_consent
