// Starting a program for the user and letting it run on its own.
#pragma once

#include <string>
#include <vector>

namespace qv::process {

// Starts argv[0] (looked up on PATH) with the given arguments in a session of
// its own, standard input from /dev/null, and does not wait for it; a reaper
// thread collects its exit status. False when it could not be started.
bool spawn_detached(const std::vector<std::string>& argv);

}  // namespace qv::process
