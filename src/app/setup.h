// Start-up: the set-up step that runs once on the main thread before the
// event loop: the panel window, the hover watch and the tray, then every
// feature's door in order, then the panel's own page events.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/app.h"
#include "app/hover.h"

namespace qv::app {

inline constexpr double kCollapsedWidth = 34;
inline constexpr double kInitialHeight = 58;

struct SetupOptions {
    // The page choice; the real program probes the web host.
    std::function<bool()> remote_reachable;
    // The remote page's URL (https on the web host); empty when the build
    // names no web host, and then the page is the embedded one, unprobed.
    std::string remote_url;
    std::string version;
    // The process id handed to the page as the panel owner.
    long panel_owner = 0;
};

// The capability flags the page knows. Each is written, true only when a
// door announced it.
inline constexpr std::string_view kKnownCapabilities[] = {"boardFiles", "enableTracking", "newTerminal", "terminal"};

// The "app-version" payload, members in ascending key order.
std::string app_version_payload(std::string_view version, long panel_owner, const core::Registrar& doors);

// The panel's own door: its page events and the start-up handshake. Attached
// after the feature doors, so the handshake knows every capability.
void attach_panel(App& app, core::Registrar& r, const SetupOptions& options);

// The set-up step. False with *error set when a step that must succeed fails
// (also when two doors take the same event or command name).
bool setup(App& app, const SetupOptions& options, std::string* error);

}  // namespace qv::app
