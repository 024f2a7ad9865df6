// File steps of the installation and the tracker: reads that tell a missing
// file from an unreadable one, atomic replacement, create-exclusive, append,
// file locks, and the private data folder.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/fd.h"

namespace qv::files {

enum class ReadState { ok, missing, unreadable };

struct ReadResult {
    ReadState state = ReadState::missing;
    std::string bytes;
    int error = 0;  // errno of the step that failed, when not ok
};

ReadResult read_file(const std::filesystem::path& path);

// Replaces the file's content atomically: a temporary file in the target's
// folder, written, flushed to disk and renamed over it. A symlinked target is
// resolved first, so the link stays and its target changes. The new file
// gets `mode` when given, else the old file's mode, else `new_mode`.
bool write_atomic(const std::filesystem::path& target, std::string_view bytes,
                  std::optional<mode_t> mode = std::nullopt, mode_t new_mode = 0644);

// Creates the file with `bytes` and exactly `mode` only when no file of that
// name exists (a file that appears meanwhile is never replaced). The file
// appears with its whole content (written to a temporary file next to it
// first, then linked), so a reader never sees it half-written (a file system
// without hard links gets it made in place instead). 0 when this
// call created it, EEXIST when it existed already, else the errno of the
// failed step (nothing is left behind then).
int create_exclusive(const std::filesystem::path& path, std::string_view bytes, mode_t mode = 0644);

// Removes the temporary files that write_atomic leaves next to `target` when
// the process dies between creating and renaming one: only names of its
// pattern for this very target (".<name>.qv-" and six letters or digits),
// only regular files owned by this user. The caller makes sure no write of
// the same target is under way. Returns how many were removed.
int remove_stale_temporaries(const std::filesystem::path& target);
// The same for the file `name` in the open folder `dirfd`.
int remove_stale_temporaries_at(int dirfd, const std::string& name);

// Writes all of `bytes` to the descriptor, retrying short and interrupted
// writes. False on the first error.
bool write_all(int fd, std::string_view bytes);

// Adds `bytes` at the end of the file through a descriptor opened with
// O_APPEND, so what another writer adds at the same moment (a hook's ">>", a
// user's editor) stays and is never overwritten. A missing file is created
// with `create_mode` (less the umask); without one it stays missing and
// nothing is written. True when every byte was written.
bool append(const std::filesystem::path& path, std::string_view bytes,
            std::optional<mode_t> create_mode = std::nullopt);

// An exclusive advisory lock (flock) on one file or folder, held while the
// object lives: a second holder -- another descriptor of this process or
// another process -- cannot take it meanwhile. The kernel drops the lock of
// a process that dies, so a killed holder never leaves it taken.
class Lock {
public:
    enum class Wait { until_free, not_at_all };

    // Locks the folder `dir` itself (opened read-only; a file of that name
    // is not locked).
    static Lock on_folder(const std::filesystem::path& dir, Wait wait);
    // Locks the file `path`, created with `mode` when missing.
    static Lock on_file(const std::filesystem::path& path, mode_t mode, Wait wait);

    Lock() = default;
    ~Lock();
    Lock(Lock&& other) noexcept = default;
    Lock& operator=(Lock&& other) noexcept;
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

    // False when the file could not be opened, or was locked by another
    // holder and `not_at_all` was asked.
    bool held() const { return fd_.valid(); }
    // Gives the lock up now (also done when the object goes).
    void release();

private:
    static Lock take(core::UniqueFd fd, Wait wait);
    core::UniqueFd fd_;
};

// Creates the data folder (its parents with default permissions, the folder
// itself 0700). True when it exists afterwards.
bool make_private_dir(const std::filesystem::path& dir);

// Creates the event log empty with mode 0600 when it does not exist yet.
// True when it exists afterwards.
bool ensure_private_file(const std::filesystem::path& path);

}  // namespace qv::files
