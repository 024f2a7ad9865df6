// Where the staff seats live and the small rules every seat operation and the
// roster's staff source share.
//
// The staff root is "$HOME/.quillvane/staff". Without HOME there is no staff
// root: nothing is migrated, no folder is a seat, and no seat is listed.
//
// A seat folder is an entry directly inside the staff root that is a folder
// (a symbolic link to a folder counts) and holds a regular file
// "character.md" (links followed). Seats the program creates are named
// "agent-1" … "agent-999"; folders with other names are seats too.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::shared {

// The staff root, $HOME/.quillvane/staff (not resolved, need not exist), or
// none when HOME is not set.
std::optional<std::filesystem::path> staff_root();

// True when `folder` is a folder (links followed) holding a regular file
// "character.md" (links followed). Says nothing about where the folder is.
bool is_seat_folder(const std::filesystem::path& folder);

// The seat folders of the staff root in listing order, each as the root
// joined with the entry's name (not resolved). Entries that cannot be read
// are skipped; no HOME or an unlistable root gives an empty list.
std::vector<std::filesystem::path> seat_folders();

// The guard for every seat folder the page names: the canonical form of
// `dir` (links resolved, "." and ".." removed) when it is a seat, that is a
// folder directly inside the canonical staff root holding a regular file
// "character.md"; else none, with the reason in words. Neither the staff
// root itself nor a folder deeper inside a seat ("agent-1/.git") passes.
// None too without HOME, for a staff root or a `dir` that does not exist,
// for an empty or relative `dir`, and for one holding a NUL byte. Callers
// work only with the path it answers.
struct SeatCheck {
    std::optional<std::filesystem::path> seat;
    std::string reason;  // why not, when `seat` is none
};
SeatCheck check_seat(std::string_view dir);
std::optional<std::filesystem::path> seat_root_dir(std::string_view dir);

// True when `inner` equals `outer` or lies below it, comparing the two paths
// component by component (so "/a/bc" is not inside "/a/b"). Both should be
// canonical.
bool path_within(const std::filesystem::path& inner, const std::filesystem::path& outer);

// The persona text of a character.md without its front-matter block: when
// the first line trims to "---" and a later line trims to "---", the lines
// after that later one joined with "\n" (no final line feed; carriage
// returns before line feeds dropped; leading blank lines kept). Otherwise
// the text unchanged.
std::string strip_staff_frontmatter(std::string_view text);

// A folder's creation (birth) time in milliseconds since the Unix epoch,
// links followed; 0 when the file system does not record it, the path
// cannot be read, or the time lies before the epoch.
std::int64_t birth_ms(const std::filesystem::path& path);

// A pending update file name: valid UTF-8, "update", one or more ASCII
// digits, ".md" ("update002.md"; not "update.md", "Update1.md", "update1.txt").
bool is_pending_update_name(std::string_view name);

// The pending update files of a seat folder, names only, in ascending byte
// order.
std::vector<std::string> pending_updates(const std::filesystem::path& seat);

// A counter raised whenever a seat operation changes what the roster shows
// of a seat without necessarily changing the files its staff cache watches
// (a saved portrait). The roster's staff cache keeps the value it was built
// at and rebuilds when the counter has moved on.
std::uint64_t staff_generation();
void bump_staff_generation();

}  // namespace qv::shared
