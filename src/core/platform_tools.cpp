/*
 * Resolves a bare program name to an executable in one tools folder and hands it to the process
 * runner, detached or captured; a missing folder or file becomes a failed start.
 */
#include "core/platform_tools.h"

#include <cstdlib>

#include "core/process.h"

namespace qv::platform_tools {

namespace {

const char* tools_folder() {
    const char* dir = std::getenv("QUILLVANE_PLATFORM_TOOLS");
    // An empty or relative value counts as unset; the variable is read again on each call.
    if (dir && dir[0] == '/') return dir;
#ifdef __APPLE__
    return "/usr/bin";
#else
    return nullptr;
#endif
}

}  // namespace

bool in_use() { return tools_folder() != nullptr; }

std::optional<std::string> tool_path(std::string_view name) {
    // Only a single path component passes, so "a/b" and ".." cannot lead the joined path out of
    // the folder.
    if (name.empty() || name.find('/') != std::string_view::npos || name == "." || name == "..") return std::nullopt;
    const char* dir = tools_folder();
    if (!dir) return std::nullopt;
    std::string path = std::string(dir) + "/" + std::string(name);
    if (!process::is_executable_file(path)) return std::nullopt;
    return path;
}

namespace {

std::optional<process::Command> command_for(std::string_view name, const std::vector<std::string>& args) {
    auto path = tool_path(name);
    if (!path) return std::nullopt;
    process::Command cmd;
    // An absolute program path is used as it is, never looked up.
    cmd.argv.push_back(*path);
    cmd.argv.insert(cmd.argv.end(), args.begin(), args.end());
    // Output past 1048576 bytes per stream is read and dropped, so a captured program never blocks
    // on a full pipe.
    cmd.max_output = 1u << 20;
    return cmd;
}

}  // namespace

bool start(std::string_view name, const std::vector<std::string>& args) {
    auto cmd = command_for(name, args);
    return cmd && process::start_detached(*cmd);
}

std::optional<Finished> run(std::string_view name, const std::vector<std::string>& args,
                            std::optional<std::chrono::milliseconds> limit) {
    auto cmd = command_for(name, args);
    if (!cmd) return std::nullopt;
    cmd->time_limit = limit;
    auto r = process::run(*cmd);
    if (!r.started) return std::nullopt;
    Finished done;
    // The time limit wins over the code: a child killed by it has 128 + 9 = 137 but yields -1.
    done.status = r.timed_out || !r.code ? -1 : *r.code;
    done.output = std::move(r.out);
    return done;
}

}  // namespace qv::platform_tools
