// The catalogue's door: the page asks for the roster of a folder and asks
// the back end to open an item's source, an agent's configuration folder or
// a marketplace page.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/door.h"
#include "platform/shell.h"
#include "core/capability.h"

namespace qv::roster {

struct DoorOptions {
    // Builds the roster of a folder (scan_all with the process-wide sources).
    std::function<std::vector<core::Capability>(std::string_view folder)> scan;
    // Hands a path or URL to the desktop's opener (open_path).
    std::function<bool(std::string_view)> open;
};

// Registers, in this order: "skills-list", "open-capability-source",
// "open-harness-root", "open-marketplace". Scans run on worker threads, never
// on the bridge thread; a request for a folder whose scan is running joins
// that scan instead of starting another.
void attach(core::Registrar& r);
void attach(core::Registrar& r, DoorOptions options);

// The "skills-list-result" payload: {"folder": as requested, "skills": [...]}.
std::string list_result_payload(std::string_view folder, const std::vector<core::Capability>& skills);

}  // namespace qv::roster
