#include "core/guarded.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <random>
#include <vector>

#include "core/fd.h"
#include "core/files.h"

namespace qv::guarded {
namespace fs = std::filesystem;

namespace {

std::string shown(const fs::path& p) {
    std::string name = p.filename().string();
    return name.empty() ? p.string() : name;
}

std::string error_words(int err) { return std::strerror(err); }

// Where an open descriptor really is, as the kernel names it.
std::optional<std::string> location(int fd) {
    char buf[PATH_MAX];
    const std::string proc = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(proc.c_str(), buf, sizeof buf);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buf || buf[0] != '/') return std::nullopt;
    return std::string(buf, static_cast<std::size_t>(n));
}

bool inside(const std::string& where, const std::string& folder) {
    if (folder == "/") return true;
    return where.size() > folder.size() && where.starts_with(folder) && where[folder.size()] == '/';
}

// Reads an open regular file up to `cap` bytes; refuses a larger one.
Read read_open(int fd, const fs::path& path, std::size_t cap) {
    Read r;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        r.state = Read::State::refused;
        r.reason = shown(path) + " could not be read: " + error_words(errno);
        return r;
    }
    if (!S_ISREG(st.st_mode)) {
        r.state = Read::State::refused;
        r.reason = shown(path) + " is not a regular file";
        return r;
    }
    const std::string too_large = shown(path) + " is larger than " + size_words(cap);
    if (static_cast<std::uint64_t>(st.st_size) > cap) {
        r.state = Read::State::refused;
        r.reason = too_large;
        return r;
    }
    // A file that grows while it is read is still held to the cap.
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            r.state = Read::State::refused;
            r.reason = shown(path) + " could not be read: " + error_words(errno);
            return r;
        }
        if (n == 0) break;
        if (bytes.size() + static_cast<std::size_t>(n) > cap) {
            r.state = Read::State::refused;
            r.reason = too_large;
            return r;
        }
        bytes.append(buf, static_cast<std::size_t>(n));
    }
    r.state = Read::State::ok;
    r.bytes = std::move(bytes);
    return r;
}

struct Walk {
    core::UniqueFd dir;  // the folder that holds the file
    std::string name;    // the file's own name in it
    std::string reason;  // why the walk stopped, when `dir` is not valid
    bool missing = false;  // it stopped at a folder that does not exist
};

// Opens, component by component and following no link, the folder below
// `root` that holds `relative`'s last component.
Walk walk(const fs::path& root, const fs::path& relative, bool make_dirs, mode_t dir_mode) {
    Walk w;
    if (root.empty() || relative.empty() || relative.is_absolute()) {
        w.reason = "the path is not inside its folder";
        return w;
    }
    if (root.native().find('\0') != std::string::npos || relative.native().find('\0') != std::string::npos) {
        w.reason = "the path holds a NUL byte";
        return w;
    }
    std::vector<std::string> parts;
    for (const auto& part : relative) {
        const std::string s = part.string();
        if (s.empty() || s == ".") continue;
        if (s == "..") {
            w.reason = "the path is not inside its folder";
            return w;
        }
        parts.push_back(s);
    }
    if (parts.empty()) {
        w.reason = "the path names no file";
        return w;
    }
    core::UniqueFd dir(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir) {
        w.reason = shown(root) + " could not be opened: " + error_words(errno);
        return w;
    }
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        const char* name = parts[i].c_str();
        int fd = ::openat(dir.get(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0 && errno == ENOENT && make_dirs) {
            if (::mkdirat(dir.get(), name, dir_mode) != 0 && errno != EEXIST) {
                w.reason = parts[i] + " could not be made: " + error_words(errno);
                return w;
            }
            fd = ::openat(dir.get(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
        if (fd < 0) {
            const int err = errno;
            struct stat st {};
            if (::fstatat(dir.get(), name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
                w.reason = parts[i] + " is a link";
            else if (err == ENOTDIR)
                w.reason = parts[i] + " is not a folder";
            else
                w.reason = parts[i] + " could not be opened: " + error_words(err);
            w.missing = err == ENOENT;
            return w;
        }
        dir = core::UniqueFd(fd);
    }
    w.dir = std::move(dir);
    w.name = parts.back();
    return w;
}

// What stands at the target's name: absent, a regular file (with its mode),
// or something the program must not replace.
struct Target {
    bool exists = false;
    mode_t mode = 0;
    std::string refusal;
};

Target look(int dirfd, const std::string& name) {
    Target t;
    struct stat st {};
    if (::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) t.refusal = name + " could not be checked: " + error_words(errno);
        return t;
    }
    t.exists = true;
    t.mode = st.st_mode & 07777;
    if (S_ISLNK(st.st_mode))
        t.refusal = name + " is a link";
    else if (!S_ISREG(st.st_mode))
        t.refusal = name + " is not a regular file";
    return t;
}

std::string random_suffix() {
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    thread_local std::mt19937 gen{std::random_device{}()};
    std::uniform_int_distribution<int> pick(0, static_cast<int>(sizeof kLetters) - 2);
    std::string s(6, 'x');
    for (char& c : s) c = kLetters[pick(gen)];
    return s;
}

// A new private file beside `name` in `dirfd` holding all of `bytes`,
// flushed to disk, with `mode`: its name, or (name empty) the errno of the
// step that failed, with nothing left behind. The name has the pattern the
// stale-temporary clean-up knows.
struct Temporary {
    std::string name;
    int error = 0;
};

Temporary write_temporary(int dirfd, const std::string& name, std::string_view bytes, mode_t mode) {
    Temporary t;
    core::UniqueFd fd;
    for (int attempt = 0; attempt < 100 && !fd; ++attempt) {
        t.name = "." + name + ".qv-" + random_suffix();
        fd = core::UniqueFd(::openat(dirfd, t.name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd && errno != EEXIST) break;
    }
    if (!fd) {
        t.error = errno ? errno : EEXIST;
        t.name.clear();
        return t;
    }
    bool ok = ::fchmod(fd.get(), mode) == 0 && files::write_all(fd.get(), bytes) && ::fsync(fd.get()) == 0;
    int err = ok ? 0 : errno;
    if (::close(fd.release()) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        ::unlinkat(dirfd, t.name.c_str(), 0);
        t.name.clear();
        t.error = err ? err : EIO;
    }
    return t;
}

}  // namespace

std::string size_words(std::size_t bytes) {
    if (bytes >= (1u << 20) && bytes % (1u << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
    if (bytes >= 1024 && bytes % 1024 == 0) return std::to_string(bytes >> 10) + " KiB";
    return std::to_string(bytes) + " bytes";
}

Read read(const fs::path& path, std::size_t cap, const fs::path& within) {
    Read r;
    if (path.empty() || path.native().find('\0') != std::string::npos) {
        r.state = Read::State::refused;
        r.reason = "the path is not valid";
        return r;
    }
    // O_NONBLOCK: opening a named pipe must not wait for a writer.
    const core::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd) {
        const int err = errno;
        if (err == ENOENT) {
            r.state = Read::State::missing;
            r.reason = shown(path) + " is missing";
        } else {
            r.state = Read::State::refused;
            r.reason = err == ELOOP ? shown(path) + " is a link loop" : shown(path) + " could not be read: " + error_words(err);
        }
        return r;
    }
    if (!within.empty()) {
        const core::UniqueFd root(::open(within.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        const auto folder = root ? location(root.get()) : std::nullopt;
        const auto where = location(fd.get());
        if (!folder || !where || !inside(*where, *folder)) {
            r.state = Read::State::refused;
            r.reason = shown(path) + " leads outside its folder";
            return r;
        }
    }
    return read_open(fd.get(), path, cap);
}

Read read_in(const fs::path& root, const fs::path& relative, std::size_t cap) {
    Read r;
    Walk w = walk(root, relative, false, 0);
    if (!w.dir) {
        // A folder on the way that does not exist means the file does not.
        r.state = w.missing ? Read::State::missing : Read::State::refused;
        r.reason = w.reason;
        return r;
    }
    const core::UniqueFd fd(
        ::openat(w.dir.get(), w.name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
    if (!fd) {
        const int err = errno;
        r.state = err == ENOENT ? Read::State::missing : Read::State::refused;
        r.reason = err == ENOENT ? w.name + " is missing"
                   : err == ELOOP ? w.name + " is a link"
                                  : w.name + " could not be read: " + error_words(err);
        return r;
    }
    return read_open(fd.get(), relative, cap);
}

Write write_in(const fs::path& root, const fs::path& relative, std::string_view bytes, const WriteOptions& options) {
    Write out;
    Walk w = walk(root, relative, options.make_dirs, options.private_dirs ? 0700 : 0755);
    if (!w.dir) {
        out.reason = w.reason;
        return out;
    }
    const Target t = look(w.dir.get(), w.name);
    if (!t.refusal.empty()) {
        out.reason = t.refusal;
        return out;
    }
    const mode_t mode = options.mode ? *options.mode : (t.exists ? t.mode : options.new_mode);
    const Temporary tmp = write_temporary(w.dir.get(), w.name, bytes, mode);
    if (tmp.name.empty()) {
        out.reason = w.name + " could not be written: " + error_words(tmp.error);
        return out;
    }
    if (::renameat(w.dir.get(), tmp.name.c_str(), w.dir.get(), w.name.c_str()) != 0) {
        const int err = errno;
        ::unlinkat(w.dir.get(), tmp.name.c_str(), 0);
        out.reason = w.name + " could not be written: " + error_words(err);
        return out;
    }
    ::fsync(w.dir.get());
    out.ok = true;
    return out;
}

Write create_in(const fs::path& root, const fs::path& relative, std::string_view bytes, mode_t mode) {
    Write out;
    Walk w = walk(root, relative, false, 0);
    if (!w.dir) {
        out.reason = w.reason;
        return out;
    }
    const Target before = look(w.dir.get(), w.name);
    if (!before.refusal.empty() || before.exists) {
        out.ok = before.refusal.empty();
        out.reason = before.refusal;
        return out;
    }
    // Written whole under a private name first, then linked to its own name,
    // which fails when something took that name meanwhile: a reader never
    // sees half of it, and nothing is replaced.
    const Temporary tmp = write_temporary(w.dir.get(), w.name, bytes, mode);
    if (tmp.name.empty()) {
        out.reason = w.name + " could not be made: " + error_words(tmp.error);
        return out;
    }
    const bool linked = ::linkat(w.dir.get(), tmp.name.c_str(), w.dir.get(), w.name.c_str(), 0) == 0;
    const int err = linked ? 0 : errno;
    ::unlinkat(w.dir.get(), tmp.name.c_str(), 0);
    if (linked) {
        out.ok = true;
        return out;
    }
    if (err == EEXIST) {
        const Target now = look(w.dir.get(), w.name);
        out.ok = now.refusal.empty();
        out.reason = now.refusal;
        return out;
    }
    if (err == EPERM || err == ENOTSUP || err == EOPNOTSUPP || err == ENOSYS) {
        // A file system without hard links: made in place instead.
        const core::UniqueFd direct(
            ::openat(w.dir.get(), w.name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
        if (!direct) {
            const int e = errno;
            out.ok = e == EEXIST && look(w.dir.get(), w.name).refusal.empty();
            if (!out.ok) out.reason = w.name + " could not be made: " + error_words(e);
            return out;
        }
        // Exactly `mode` (not narrowed by the umask), whole or not at all: a
        // file cut short would pass every later creation as already there.
        errno = 0;
        const bool written = ::fchmod(direct.get(), mode) == 0 && files::write_all(direct.get(), bytes) &&
                             ::fsync(direct.get()) == 0;
        if (!written) {
            const int e = errno ? errno : EIO;
            ::unlinkat(w.dir.get(), w.name.c_str(), 0);
            out.reason = w.name + " could not be made: " + error_words(e);
            return out;
        }
        out.ok = true;
        return out;
    }
    out.reason = w.name + " could not be made: " + error_words(err);
    return out;
}

Write append_in(const fs::path& root, const fs::path& relative, std::string_view bytes, mode_t create_mode,
                bool make_dirs) {
    Write out;
    Walk w = walk(root, relative, make_dirs, 0755);
    if (!w.dir) {
        out.reason = w.reason;
        return out;
    }
    const Target t = look(w.dir.get(), w.name);
    if (!t.refusal.empty()) {
        out.reason = t.refusal;
        return out;
    }
    const core::UniqueFd fd(::openat(w.dir.get(), w.name.c_str(),
                                     O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, create_mode));
    if (!fd) {
        out.reason = errno == ELOOP ? w.name + " is a link" : w.name + " could not be written: " + error_words(errno);
        return out;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        out.reason = w.name + " is not a regular file";
        return out;
    }
    if (!files::write_all(fd.get(), bytes)) {
        out.reason = w.name + " could not be written: " + error_words(errno);
        return out;
    }
    out.ok = true;
    return out;
}

Write remove_in(const fs::path& root, const fs::path& relative) {
    Write out;
    Walk w = walk(root, relative, false, 0);
    if (!w.dir) {
        // A folder on the way that does not exist: nothing to remove.
        out.ok = w.missing;
        if (!out.ok) out.reason = w.reason;
        return out;
    }
    const Target t = look(w.dir.get(), w.name);
    if (!t.refusal.empty()) {
        out.reason = t.refusal;
        return out;
    }
    if (t.exists && ::unlinkat(w.dir.get(), w.name.c_str(), 0) != 0 && errno != ENOENT) {
        out.reason = w.name + " could not be removed: " + error_words(errno);
        return out;
    }
    out.ok = true;
    return out;
}

int remove_stale_in(const fs::path& root, const fs::path& relative) {
    Walk w = walk(root, relative, false, 0);
    if (!w.dir) return 0;
    return files::remove_stale_temporaries_at(w.dir.get(), w.name);
}

}  // namespace qv::guarded
