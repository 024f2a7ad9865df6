// The tool connections' door: the page's six events for the user id, the
// connections, a seat's switched-on tools and its agent configuration.
#pragma once

#include <functional>
#include <string_view>

#include "core/door.h"

namespace qv::tools {

struct DoorOptions {
    // Hands a URL to the desktop's opener; by default xdg-open, detached.
    std::function<bool(std::string_view)> open;
};

// Registers, in this order: "open-composio-connect", "composio-status",
// "composio-connection-save", "composio-tools-toggle",
// "composio-configs-write", "composio-fanout-seats". Each handler reads and
// writes its files in the listener and answers with its result event to all
// windows; a payload that does not decode is dropped without an answer.
void attach(core::Registrar& r);
void attach(core::Registrar& r, DoorOptions options);

}  // namespace qv::tools
