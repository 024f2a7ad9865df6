/*
 * Asks the user in an osascript dialog whether the hooks may be installed and, on a yes, installs
 * them, emits the new status as "hooks" and posts the showing of the panel to the shell. All of
 * this runs on a detached thread, so the caller does not wait for the dialog; the App must outlive
 * that thread.
 */
#include "lib/tracking_consent.h"

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "install/install.h"
#include "core/json_decode.h"
#include "lib/placement.h"
#include "lib/platform_tools.h"

namespace qv::tracking_consent {

const std::string_view kConsentScript =
    "tell application \"System Events\"\n"
    "\tactivate\n"
    "\tdisplay dialog \"quillvane adds a small hook to your shell and to Claude and Codex so it can show running "
    "commands and flag when an agent is waiting on you.\" & return & return & \"It only reads activity on this Mac "
    "\xE2\x80\x94 nothing leaves your machine. Remove the hooks anytime to turn it off.\" with title \"Show your "
    "terminal activity?\" buttons {\"Not now\", \"Turn on\"} default button \"Turn on\" with icon note\n"
    "end tell";

bool confirm_enable_tracking() {
    // No result, a non-zero exit or an output without the button's name, such as "Not now", counts
    // as a no.
    auto done = platform_tools::run("osascript", {"-e", std::string(kConsentScript)});
    // Bytes that are not UTF-8 cannot be part of the button's name.
    return done && done->status == 0 && done->output.find("Turn on") != std::string::npos;
}

void on_enable_tracking(App& app) {
    try {
        std::thread([&app] {
            if (!confirm_enable_tracking()) return;
            const install::Status status = install::run_install();
            app.shell.emit("hooks", json_decode::dump(install::to_json(status)));
            app.shell.post([&app] { show_popover(app, false); });
        }).detach();
    } catch (const std::system_error&) {
        std::fputs("failed to spawn thread\n", stderr);
        std::abort();
    }
}

}  // namespace qv::tracking_consent
