// "enable-tracking": the page asks to turn status tracking on. A consent
// dialog asks the user (osascript on macOS, the panel's own message dialog
// on a Linux desktop); only a "Turn on" installs the hooks, tells the page
// the new status ("hooks") and opens the panel.
#pragma once

#include <string>
#include <string_view>

#include "tracker/door.h"

namespace qv::tracker {

extern const std::string_view kConsentScript;
extern const std::string_view kConsentTitle;
extern const std::string_view kConsentText;
extern const std::string_view kConsentDetail;

// The dialog the panel shows where there is no osascript.
platform::MessageDialog consent_dialog();

// Shows the dialog and waits for the answer; false when the user declined
// or the dialog could not be shown.
bool confirm_enable_tracking();

// The listener: starts a thread of its own for the dialog and returns.
void on_enable_tracking(tracker::Tracking& t);

}  // namespace qv::tracker
