// The macOS programs the tracking and focus code starts (osascript, open,
// defaults). They do not exist on Linux, and a Debian program named `open`
// is something else entirely, so there they are run only from the folder
// named by QUILLVANE_PLATFORM_TOOLS; without it every one of them counts as a
// program that failed to start. A macOS build finds them in /usr/bin.
//
// They are started through the back end's one process runner (core/process.h):
// argument lists only, a session of their own, each reaped by its own waiter.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::platform_tools {

// Whether the steps that macOS does with these programs are done with them:
// always on macOS; elsewhere only while QUILLVANE_PLATFORM_TOOLS names a
// folder (tests record what the programs are asked), and otherwise the
// desktop's own way.
bool in_use();

// The absolute path of the named program in the tools folder when it is an
// executable file there; nothing otherwise (also for names with a "/").
std::optional<std::string> tool_path(std::string_view name);

// Starts the program and does not wait for it; a waiter thread collects its
// exit status. False when it could not start.
bool start(std::string_view name, const std::vector<std::string>& args);

struct Finished {
    int status = -1;     // exit status; 128 + signal when one ended it; -1 past the limit
    std::string output;  // standard output
};

// Runs the program, waits for it and collects its standard output. With a
// limit, a child still running after it is killed (and reported as killed).
// Nothing when it could not start.
std::optional<Finished> run(std::string_view name, const std::vector<std::string>& args,
                            std::optional<std::chrono::milliseconds> limit = std::nullopt);

}  // namespace qv::platform_tools
