// Start-up: the set-up step that runs once on the main thread before the
// event loop, and the listeners it registers.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "lib/app.h"
#include "lib/hover.h"

namespace qv {

inline constexpr double kCollapsedWidth = 34;
inline constexpr double kInitialHeight = 58;

struct SetupOptions {
    // The page choice; the real program probes the web host.
    std::function<bool()> remote_reachable;
    // The remote page's URL (https on the web host).
    std::string remote_url;
    std::string version;
    // The process id handed to the page as the panel owner.
    long panel_owner = 0;
};

// The "app-version" payload, members in ascending key order.
std::string app_version_payload(std::string_view version, long panel_owner);

// The set-up step. False with *error set when a step that must succeed fails.
bool setup(App& app, const SetupOptions& options, std::string* error);

}  // namespace qv
