/*
 * Refuses a target that fails openable(), then starts the platform's opener detached, with the
 * target as one argv entry.
 */
#include "core/outlet.h"

#include "core/process.h"

namespace qv::core {

bool open_with_desktop(std::string_view target) {
    if (!openable(target)) return false;
    process::Command cmd;
#ifdef __APPLE__
    cmd.argv = {"/usr/bin/open", std::string(target)};
#else
    cmd.argv = {"xdg-open", std::string(target)};
#endif
    return process::start_detached(cmd);
}

}  // namespace qv::core
