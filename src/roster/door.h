// The catalogue's door: the page asks for the roster of a folder and asks
// the back end to open an item's source, an agent's configuration folder or
// a marketplace page.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/door.h"
#include "platform/shell.h"
#include "core/capability.h"

namespace qv::roster {

struct DoorOptions {
    // Builds the roster of a folder (scan_all with the process-wide sources).
    std::function<std::vector<core::Capability>(std::string_view folder)> scan;
    // Starts a scan's thread; nothing when the system refused one. Empty:
    // core::try_start_thread (tests make it fail).
    std::function<std::optional<std::thread>(std::function<void()>)> start_thread;
};

// Registers, in this order: "skills-list", "open-capability-source",
// "open-harness-root", "open-marketplace". Scans run on worker threads, never
// on the bridge thread; a request for a folder whose scan is running joins
// that scan instead of starting another. The openers hand what their guards
// admit to the registrar's outlet.
void attach(core::Registrar& r);
void attach(core::Registrar& r, DoorOptions options);

// The "skills-list-result" payload: {"folder": as requested, "skills": [...]}.
std::string list_result_payload(std::string_view folder, const std::vector<core::Capability>& skills);
// The same when there is no roster to give: {"folder": as requested,
// "error": why} (a scan that failed, or no thread to run it on).
std::string list_error_payload(std::string_view folder, std::string_view error);

}  // namespace qv::roster
