/*
 * Reads, replaces, creates, appends to and locks files through POSIX calls. The two whole-file
 * writers share one pattern: fill a temporary file beside the target, flush it, then give it the
 * final name by rename or by link. A process killed in between leaves that temporary behind, and
 * the stale-file sweep recognises it by the same name pattern. Failures come back as return
 * values: a bool, an errno, or a lock that is not held.
 */
#include "core/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string_view>

namespace qv::files {
namespace fs = std::filesystem;

ReadResult read_file(const fs::path& path) {
    ReadResult r;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        r.error = errno;
        // Other open errors, such as a denied permission, count as unreadable, so a caller does
        // not mistake an existing file for an absent one.
        r.state = errno == ENOENT ? ReadState::missing : ReadState::unreadable;
        return r;
    }
    struct stat st {};
    // Opening a folder read-only succeeds, so folders have to be turned away here. If fstat itself
    // fails, st is still zeroed, S_ISDIR is false and errno is reported.
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        r.error = S_ISDIR(st.st_mode) ? EISDIR : errno;
        ::close(fd);
        r.state = ReadState::unreadable;
        return r;
    }
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            r.error = errno;
            ::close(fd);
            // Bytes read before the error are dropped, so a partial file is not taken for the
            // whole content.
            r.bytes.clear();
            r.state = ReadState::unreadable;
            return r;
        }
        if (n == 0) break;
        r.bytes.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    r.state = ReadState::ok;
    return r;
}


namespace {

// Follows a chain of symlinks to the file they finally name (which need not
// exist yet). Gives the path unchanged when it is not a link.
fs::path resolve_links(fs::path path) {
    // The hop limit ends the loop when links point at each other in a circle.
    for (int hops = 0; hops < 40; ++hops) {
        std::error_code ec;
        if (!fs::is_symlink(fs::symlink_status(path, ec))) return path;
        fs::path next = fs::read_symlink(path, ec);
        if (ec) return path;
        // A relative link counts from the folder that holds the link: /a/x pointing to ../b/y
        // becomes /a/../b/y.
        path = next.is_absolute() ? next : path.parent_path() / next;
    }
    return path;
}


// The sweep in remove_stale_temporaries_at spells this pattern out again; change both together, or
// leftovers will no longer be found.
std::string temporary_prefix(const fs::path& target) { return "." + target.filename().string() + ".qv-"; }

}  // namespace

int remove_stale_temporaries(const fs::path& target_in) {
    // write_atomic puts its temporary beside the file a link leads to, so the search has to start
    // from there too.
    const fs::path target = resolve_links(target_in);
    fs::path dir = target.parent_path();
    if (dir.empty()) dir = ".";
    const core::UniqueFd dfd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dfd) return 0;
    return remove_stale_temporaries_at(dfd.get(), target.filename().string());
}

int remove_stale_temporaries_at(int dirfd, const std::string& name) {
    const std::string prefix = "." + name + ".qv-";
    // closedir() closes the descriptor it was given, so the folder is opened a second time and the
    // caller's dirfd stays open.
    const int fd = ::openat(dirfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return 0;
    DIR* d = ::fdopendir(fd);
    if (!d) {
        ::close(fd);
        return 0;
    }
    int removed = 0;
    while (const dirent* e = ::readdir(d)) {
        const std::string_view entry(e->d_name);
        if (entry.size() != prefix.size() + 6 || !entry.starts_with(prefix)) continue;
        const bool suffix_ok = std::all_of(entry.begin() + static_cast<std::ptrdiff_t>(prefix.size()), entry.end(),
                                           [](char c) {
                                               return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                                                      (c >= '0' && c <= '9');
                                           });
        if (!suffix_ok) continue;
        struct stat st {};
        // Without following links, a symlink is judged as itself, fails the regular-file test and
        // stays.
        if (::fstatat(dirfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
            st.st_uid != ::geteuid())
            continue;
        if (::unlinkat(dirfd, e->d_name, 0) == 0) ++removed;
    }
    ::closedir(d);
    return removed;
}

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        // A return of 0 also ends the loop, which could otherwise spin without progress. After a
        // short write of 4 bytes out of 10, the next round sends the remaining 6.
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

bool append(const fs::path& path, std::string_view bytes, std::optional<mode_t> create_mode) {
    const int flags = O_WRONLY | O_APPEND | O_CLOEXEC | (create_mode ? O_CREAT : 0);
    const core::UniqueFd fd(::open(path.c_str(), flags, create_mode.value_or(0)));
    return fd && write_all(fd.get(), bytes);
}

Lock Lock::take(core::UniqueFd fd, Wait wait) {
    Lock lock;
    if (!fd) return lock;
    const int op = LOCK_EX | (wait == Wait::not_at_all ? LOCK_NB : 0);
    int rc;
    do {
        rc = ::flock(fd.get(), op);
    } while (rc != 0 && errno == EINTR);
    // When the lock is not obtained, fd stays in the parameter and is closed on return, so held()
    // reports false.
    if (rc == 0) lock.fd_ = std::move(fd);
    return lock;
}

Lock Lock::on_folder(const fs::path& dir, Wait wait) {
    return take(core::UniqueFd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)), wait);
}

Lock Lock::on_file(const fs::path& path, mode_t mode, Wait wait) {
    return take(core::UniqueFd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, mode)), wait);
}

Lock::~Lock() { release(); }

Lock& Lock::operator=(Lock&& other) noexcept {
    if (this != &other) {
        // Unlocks the old file explicitly before its descriptor is replaced; the move assignment
        // alone would just close it.
        release();
        fd_ = std::move(other.fd_);
    }
    return *this;
}

void Lock::release() {
    // Unlock before closing: a copy of the descriptor that a child picked up
    // between fork and exec would otherwise keep the lock until it goes.
    if (fd_) ::flock(fd_.get(), LOCK_UN);
    fd_.reset();
}


namespace {

// Creates the file in place with O_EXCL: a reader may see it empty or
// half-written until this returns.
int create_in_place(const fs::path& path, std::string_view bytes, mode_t mode) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) return errno;
    // write_all can fail without setting errno, when write returns 0; clearing it first lets that
    // case become EIO instead of a stale value.
    errno = 0;
    // The umask trims the mode given to open, so fchmod sets it exactly: 0666 under umask 022
    // would otherwise end as 0644.
    int error = (::fchmod(fd, mode) == 0 && write_all(fd, bytes)) ? 0 : (errno ? errno : EIO);
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error != 0) ::unlink(path.c_str());
    return error;
}

}  // namespace

int create_exclusive(const fs::path& path, std::string_view bytes, mode_t mode) {
    // The whole content goes to a temporary file first, which is then linked
    // to the name: link() never replaces a file, and nobody ever sees the new
    // file half-written, so two processes racing for the same first file
    // agree on one. A file system without hard links gets it made in place.
    fs::path dir = path.parent_path();
    if (dir.empty()) dir = ".";
    std::string tmpl = (dir / (temporary_prefix(path) + "XXXXXX")).string();
    const int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd < 0) return errno;
    errno = 0;
    int error = (::fchmod(fd, mode) == 0 && write_all(fd, bytes) && ::fsync(fd) == 0) ? 0 : (errno ? errno : EIO);
    if (::close(fd) != 0 && error == 0) error = errno;
    bool no_links = false;
    // An existing name makes link() fail with EEXIST, which is returned as it stands; the three
    // errors below lead to the in-place fallback instead.
    if (error == 0 && ::link(tmpl.c_str(), path.c_str()) != 0) {
        error = errno;
        no_links = error == EPERM || error == ENOSYS || error == EOPNOTSUPP;
    }
    ::unlink(tmpl.c_str());
    if (no_links) return create_in_place(path, bytes, mode);
    return error;
}

bool write_atomic(const fs::path& target_in, std::string_view bytes, std::optional<mode_t> mode, mode_t new_mode) {
    const fs::path target = resolve_links(target_in);
    mode_t final_mode = new_mode;
    struct stat st {};
    if (mode) {
        final_mode = *mode;
    } else if (::stat(target.c_str(), &st) == 0) {
        // Keeps the permission bits together with setuid, setgid and sticky, and masks off the
        // file type.
        final_mode = st.st_mode & 07777;
    }
    fs::path dir = target.parent_path();
    if (dir.empty()) dir = ".";
    // Staying in the target's folder keeps both names on one file system, which rename() needs.
    std::string tmpl = (dir / (temporary_prefix(target) + "XXXXXX")).string();
    const int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd < 0) return false;
    // The flush comes before the rename, so a crash should not leave the final name on content
    // that never reached the disk.
    bool ok = ::fchmod(fd, final_mode) == 0 && write_all(fd, bytes) && ::fsync(fd) == 0;
    // close() stands first in the expression so that it runs even after an earlier failure.
    ok = (::close(fd) == 0) && ok;
    if (ok) ok = ::rename(tmpl.c_str(), target.c_str()) == 0;
    if (!ok) {
        ::unlink(tmpl.c_str());
        return false;
    }
    // Make the rename itself durable; a failure here leaves a good file.
    const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return true;
}

bool make_private_dir(const fs::path& dir) {
    std::error_code ec;
    // An existing folder is accepted with the permissions it has; 0700 applies just to one made
    // here.
    if (fs::is_directory(dir, ec)) return true;
    const fs::path parent = dir.parent_path();
    if (!parent.empty()) fs::create_directories(parent, ec);
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
    // EEXIST may mean another process made the folder first, or that a plain file has the name;
    // this check tells them apart.
    return fs::is_directory(dir, ec);
}

bool ensure_private_file(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) return true;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::close(fd);
        return true;
    }
    // Losing the race to another creator after the stat still counts as success, since the file is
    // there.
    return errno == EEXIST;
}

}  // namespace qv::files
