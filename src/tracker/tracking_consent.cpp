/*
 * Asks for consent by one of two routes and installs the hooks only after a "Turn on". With the
 * platform tools in use, a detached thread blocks on the script's dialog; otherwise the dialog is
 * posted to the panel and its answer starts the thread. Both routes end in turn_on(), on a
 * detached thread. Tasks and threads capture the Tracking by reference, so it must outlive them.
 */
#include "tracker/tracking_consent.h"

#include <cstdio>

#include "core/json_decode.h"
#include "core/platform_tools.h"
#include "core/thread.h"

namespace qv::tracker {

const std::string_view kConsentScript =
    "tell application \"System Events\"\n"
    "\tactivate\n"
    "\tdisplay dialog \"quillvane adds a small hook to your shell and to Claude and Codex so it can show running "
    "commands and flag when an agent is waiting on you.\" & return & return & \"It only reads activity on this Mac "
    "\xE2\x80\x94 nothing leaves your machine. Remove the hooks anytime to turn it off.\" with title \"Show your "
    "terminal activity?\" buttons {\"Not now\", \"Turn on\"} default button \"Turn on\" with icon note\n"
    "end tell";

const std::string_view kConsentTitle = "Show your terminal activity?";
const std::string_view kConsentText =
    "quillvane adds a small hook to your shell and to Claude and Codex so it can show running commands and flag "
    "when an agent is waiting on you.";
const std::string_view kConsentDetail =
    "It only reads activity on this Mac \xE2\x80\x94 nothing leaves your machine. Remove the hooks anytime to turn it off.";

platform::MessageDialog consent_dialog() {
    platform::MessageDialog d;
    d.parent = platform::kMainWindow;
    d.title = kConsentTitle;
    d.text = kConsentText;
    d.detail = kConsentDetail;
    d.buttons = {"Not now", "Turn on"};
    d.default_button = "Turn on";
    return d;
}

bool confirm_enable_tracking() {
    // A click on "Not now" also ends osascript with status 0, since only a cancel button makes it
    // fail. So the printed answer, "button returned:Turn on", has to be searched as well.
    auto done = platform_tools::run("osascript", {"-e", std::string(kConsentScript)});
    // Bytes that are not UTF-8 cannot be part of the button's name.
    return done && done->status == 0 && done->output.find("Turn on") != std::string::npos;
}

namespace {

void turn_on(tracker::Tracking& t) {
    if (!t.panel.install_hooks) {
        std::fprintf(stderr, "quillvane: enable-tracking: the panel handed the tracker no hook installer\n");
        return;
    }
    const tracker::HooksInstalled done = t.panel.install_hooks();
    t.outlet.emit("hooks", json_decode::dump(done.status));
    if (t.panel.open_panel) t.outlet.post(t.panel.open_panel);
    // The notice is copied into the task because `done` is gone by the time the task runs.
    if (done.notice) t.outlet.post([&t, notice = *done.notice] { t.desktop().ask(notice, nullptr); });
}

}  // namespace

void on_enable_tracking(tracker::Tracking& t) {
    if (!platform_tools::in_use()) {
        // The panel asks itself. The answer arrives on the main thread, and
        // the installation (files) runs on a thread of its own.
        t.outlet.post([&t] {
            t.desktop().ask(consent_dialog(), [&t](std::optional<std::string> button) {
                // An empty answer compares unequal to "Turn on" too, so a dialog without a choice
                // installs nothing.
                if (button != "Turn on") return;
                core::start_detached([&t] { turn_on(t); });
            });
        });
        return;
    }
    core::start_detached([&t] {
        if (!confirm_enable_tracking()) return;
        turn_on(t);
    });
}

}  // namespace qv::tracker
