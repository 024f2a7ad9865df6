// Files in folders the program does not own: a project, a seat an agent
// edits, the agents' own folders. Any of them may hold links (to /dev/zero,
// to a user's start-up file, to /), named pipes, device files or huge files,
// so every read and write of such a file goes through here:
// - a read takes only a regular file, never blocks on opening it, stops at a
//   size cap, and can be held to a folder (a link that leads out is refused);
// - a write (or append) reaches only a file under the folder it belongs to,
//   following no link on the way and replacing no link or special file.
// Each refusal carries a short reason the page can show.
//
// These steps still touch the disk and may be slow; callers run them on a
// feature's worker, never on the thread that delivers page events.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qv::guarded {

// Size caps by kind of file.
inline constexpr std::size_t kBoardFileCap = 16u << 20;   // Tasks.json, TODO.md
inline constexpr std::size_t kTextFileCap = 1u << 20;     // a front matter file, a settings file
inline constexpr std::size_t kAssetCap = 16u << 20;       // an app asset, a portrait
inline constexpr std::size_t kConfigCap = 4u << 20;       // .mcp.json, config.toml

struct Read {
    enum class State { ok, missing, refused };
    State state = State::missing;
    std::string bytes;
    std::string reason;  // plain words for the page when not ok
    bool ok() const { return state == State::ok; }
    bool missing() const { return state == State::missing; }
};

// Reads `path`, following links, when what it finally names is a regular
// file of at most `cap` bytes. With `within`, the file's real location must
// lie inside that folder (itself resolved), so a link out of it is refused.
Read read(const std::filesystem::path& path, std::size_t cap, const std::filesystem::path& within = {});

// Reads `relative` below `root` without following any link below the root
// (the root itself may be a link the user chose). A missing file is
// `missing`; a link, a special file, an oversized file or a path that would
// leave the root is refused.
Read read_in(const std::filesystem::path& root, const std::filesystem::path& relative, std::size_t cap);

struct Write {
    bool ok = false;
    std::string reason;  // plain words for the page when not ok
};

struct WriteOptions {
    // The file's mode; without it an existing file keeps its own, and a new
    // one gets `new_mode`.
    std::optional<mode_t> mode;
    mode_t new_mode = 0644;
    // Missing folders between the root and the file are made (0755, or 0700
    // with private_dirs); else a missing folder is refused.
    bool make_dirs = false;
    bool private_dirs = false;
};

// Replaces `relative` below `root` atomically (a private temporary file in
// the same folder, flushed, renamed over it) without following a link
// anywhere below the root; an existing target that is not a regular file
// (a link, a pipe, a folder) is refused and left as it was. The temporary
// name has the pattern files::remove_stale_temporaries cleans up.
Write write_in(const std::filesystem::path& root, const std::filesystem::path& relative, std::string_view bytes,
               const WriteOptions& options = {});

// Makes `relative` below `root` with `bytes` when nothing stands at that
// name yet, under the same rules; whatever is there already (or appears
// meanwhile) is left alone. `ok` then means the file is there: made now or
// found a regular file.
Write create_in(const std::filesystem::path& root, const std::filesystem::path& relative, std::string_view bytes,
                mode_t mode = 0644);

// Appends to `relative` below `root` under the same rules, creating it with
// `create_mode` when missing.
Write append_in(const std::filesystem::path& root, const std::filesystem::path& relative, std::string_view bytes,
                mode_t create_mode = 0600, bool make_dirs = false);

// Removes `relative` below `root` when it is a regular file, following no
// link on the way; a link or special file of that name is refused and left.
// A file that is already gone counts as removed.
Write remove_in(const std::filesystem::path& root, const std::filesystem::path& relative);

// Removes the temporaries a killed write left beside `relative` below
// `root` (see files::remove_stale_temporaries); a link on the way removes
// nothing.
int remove_stale_in(const std::filesystem::path& root, const std::filesystem::path& relative);

// The caps in words ("16 MiB"), for reasons.
std::string size_words(std::size_t bytes);

}  // namespace qv::guarded
