// A hostile folder for tests of every door that reads or writes files in
// folders the program does not own: each kind of entry a cloned repository
// or an agent can leave where the program expects a plain file.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace qv::test {

enum class Hostile {
    link_to_dev_zero,  // endless bytes
    link_outside,      // a user's file elsewhere (a shell start-up file)
    link_to_root,      // a folder link to /
    named_pipe,        // opening it for reading waits for a writer
    huge_file,         // far past any cap (sparse, so cheap to make)
    link_loop,         // a link to itself
};

inline const char* hostile_name(Hostile h) {
    switch (h) {
        case Hostile::link_to_dev_zero: return "link_to_dev_zero";
        case Hostile::link_outside: return "link_outside";
        case Hostile::link_to_root: return "link_to_root";
        case Hostile::named_pipe: return "named_pipe";
        case Hostile::huge_file: return "huge_file";
        case Hostile::link_loop: return "link_loop";
    }
    return "?";
}

inline const std::vector<Hostile>& all_hostile() {
    static const std::vector<Hostile> all{Hostile::link_to_dev_zero, Hostile::link_outside, Hostile::link_to_root,
                                          Hostile::named_pipe,       Hostile::huge_file,    Hostile::link_loop};
    return all;
}

inline std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Puts a hostile entry at `at`. `outside` is the user's file a link may
// name; it is created with known content when missing.
inline void make_hostile(Hostile h, const std::filesystem::path& at, const std::filesystem::path& outside) {
    namespace fs = std::filesystem;
    fs::create_directories(at.parent_path());
    std::error_code ec;
    fs::remove(at, ec);
    switch (h) {
        case Hostile::link_to_dev_zero: fs::create_symlink("/dev/zero", at); break;
        case Hostile::link_outside:
            if (!fs::exists(outside)) std::ofstream(outside) << "---\nname: user\n---\n# the user's own file\n";
            fs::create_symlink(outside, at);
            break;
        case Hostile::link_to_root: fs::create_directory_symlink("/", at); break;
        case Hostile::named_pipe:
            if (::mkfifo(at.c_str(), 0644) != 0) throw std::runtime_error("mkfifo failed");
            break;
        case Hostile::huge_file: {
            const int fd = ::open(at.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (fd < 0 || ::ftruncate(fd, off_t(1) << 32) != 0) throw std::runtime_error("huge file failed");
            ::close(fd);
            break;
        }
        case Hostile::link_loop: fs::create_symlink(at.filename(), at); break;
    }
}

}  // namespace qv::test
