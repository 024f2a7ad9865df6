/*
 * Wraps the argument list in a Command and starts it detached.
 */
#include "app/spawn.h"

#include "core/process.h"

namespace qv::process {

bool spawn_detached(const std::vector<std::string>& argv) {
    Command spec;
    spec.argv = argv;
    return start_detached(spec);
}

}  // namespace qv::process
