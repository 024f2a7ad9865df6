// Helpers for the tracking tests: files, fake programs and running a real
// child with an environment of its own (reading files and waiting for a
// condition come from child_support.h).
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_support.h"

namespace qv::test {

// Missing parent directories are created and old contents are replaced. Binary mode keeps the
// bytes as given, and the stream is closed on return, so the file can be read or run at once.
inline void write_text(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// A final newline does not produce an extra entry, but blank lines in between are kept: "a\n\nb\n"
// gives "a", "" and "b".
inline std::vector<std::string> read_lines(const std::filesystem::path& path) {
    std::vector<std::string> lines;
    std::istringstream in(read_file(path));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The permissions are set to exactly 0750, whatever the umask left on the new file.
inline void write_program(const std::filesystem::path& path, const std::string& text) {
    write_text(path, text);
    std::filesystem::permissions(path, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                           std::filesystem::perms::group_exec);
}

struct Ran {
    // Stays -1 if the child could not be started or was ended by a signal; otherwise it is the
    // exit status.
    int status = -1;
    std::string out;
    std::string err;
};

// Runs argv[0] (an absolute path) with exactly `env`, `input` on standard
// input, and collects standard output and error; waits for it.
inline Ran run_child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                     const std::string& input, const std::filesystem::path& cwd = {}) {
    // The process id and the address of argv keep the names of calls running at the same time
    // apart. A later call may reuse a name, which is harmless because the files are truncated and
    // finally removed.
    const auto dir = std::filesystem::temp_directory_path();
    const std::string in_path = (dir / ("qv-in-" + std::to_string(::getpid()) + "-" +
                                        std::to_string(reinterpret_cast<std::uintptr_t>(&argv))))
                                    .string();
    const std::string out_path = in_path + ".out";
    write_text(in_path, input);
    std::vector<std::string> env_strings;
    for (auto& [k, v] : env) env_strings.push_back(k + "=" + v);
    // Pointers are taken only after env_strings is complete, since a growing vector moves its
    // strings and would leave earlier pointers dangling. Both arrays must end in a null pointer.
    std::vector<char*> envp, args;
    for (auto& e : env_strings) envp.push_back(e.data());
    envp.push_back(nullptr);
    for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Files are used instead of pipes, so a child with much output cannot stall while the parent
    // sits in waitpid.
    posix_spawn_file_actions_addopen(&actions, 0, in_path.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const std::string err_path = in_path + ".err";
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    pid_t pid = -1;
    Ran ran;
    if (::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data()) == 0) {
        int status = 0;
        // A signal can interrupt the wait, which is then simply repeated; giving up would leave
        // the child running while its output is read.
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    ran.out = read_file(out_path);
    ran.err = read_file(err_path);
    ::unlink(err_path.c_str());
    ::unlink(in_path.c_str());
    ::unlink(out_path.c_str());
    return ran;
}

}  // namespace qv::test
