/*
 * Decides which folders count as seats and reads small facts about them. A path that comes as text
 * goes through check_seat, which resolves links and accepts direct children of the staff folder;
 * seat_folders lists that same folder without resolving anything. File system failures come back
 * as false, 0, none or a shorter list instead of exceptions. The one piece of shared state is an
 * atomic counter.
 */
#include "shared/seat_layout.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>

#include "core/data_dir.h"
#include "core/front_matter.h"
#include "core/text.h"

namespace qv::shared {
namespace fs = std::filesystem;

namespace {

std::atomic<std::uint64_t> g_generation{0};

}  // namespace

std::optional<fs::path> staff_root() {
    if (!core::home()) return std::nullopt;
    return core::data_dir() / "staff";
}

bool is_seat_folder(const fs::path& folder) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return false;
    return fs::is_regular_file(folder / "character.md", ec);
}

std::vector<fs::path> seat_folders() {
    std::vector<fs::path> out;
    auto root = staff_root();
    if (!root) return out;
    std::error_code ec;
    fs::directory_iterator it(*root, ec);
    if (ec) return out;
    // A failed step ends the walk and keeps the folders found so far.
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        fs::path p = *root / it->path().filename();
        if (is_seat_folder(p)) out.push_back(std::move(p));
    }
    return out;
}

// Walks both paths in step: `inner` may go on after `outer` ends, but must not end first or
// differ. "/a/b/c" is within "/a/b/"; "/a" is not.
bool path_within(const fs::path& inner, const fs::path& outer) {
    auto i = inner.begin();
    for (auto o = outer.begin(); o != outer.end(); ++o) {
        // A trailing separator shows up as an empty last component.
        if (o->empty() && std::next(o) == outer.end()) break;
        if (i == inner.end() || *i != *o) return false;
        ++i;
    }
    return true;
}

SeatCheck check_seat(std::string_view dir) {
    SeatCheck c;
    auto refuse = [&c](std::string why) {
        c.reason = std::move(why);
        return c;
    };
    if (dir.empty()) return refuse("no seat folder was named");
    // C calls stop at the first NUL, so the folder tested would not be the one the whole string
    // names.
    if (dir.find('\0') != std::string_view::npos) return refuse("the seat folder's path holds a NUL byte");
    const fs::path requested{std::string(dir)};
    if (!requested.is_absolute()) return refuse("the seat folder's path is not absolute");
    auto root = staff_root();
    if (!root) return refuse("there is no home folder, so there are no seats");
    std::error_code ec;
    // Both sides are resolved before they are compared; with a link somewhere above the staff
    // folder, an unresolved root would not equal the resolved parent.
    const fs::path canon_root = fs::canonical(*root, ec);
    if (ec) return refuse("the staff folder does not exist");
    fs::path canon = fs::canonical(requested, ec);
    if (ec) return refuse("the seat folder does not exist");
    if (canon.parent_path() != canon_root) {
        return refuse(path_within(canon, canon_root) && canon != canon_root
                          ? "the folder lies inside a seat, not a seat itself"
                          : "the folder is not a seat in the staff folder");
    }
    struct stat st {};
    // A plain file at `canon` fails here too, since nothing can be looked up below it, so no
    // separate folder test is needed.
    if (::stat((canon / "character.md").c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return refuse("the folder holds no character.md, so it is not a seat");
    c.seat = std::move(canon);
    return c;
}

std::optional<fs::path> seat_root_dir(std::string_view dir) { return check_seat(dir).seat; }

std::string strip_staff_frontmatter(std::string_view text) {
    const auto lines = core::lines_of(text);
    if (lines.empty() || core::trim(lines[0]) != "---") return std::string(text);
    for (std::size_t i = 1; i < lines.size(); ++i) {
        if (core::trim(lines[i]) != "---") continue;
        std::string out;
        for (std::size_t j = i + 1; j < lines.size(); ++j) {
            if (j > i + 1) out += '\n';
            out += lines[j];
        }
        return out;
    }
    return std::string(text);
}

std::int64_t birth_ms(const fs::path& path) {
    struct statx stx {};
    if (::statx(AT_FDCWD, path.c_str(), AT_STATX_SYNC_AS_STAT, STATX_BTIME, &stx) != 0) return 0;
    // statx can succeed without a birth time; the mask tells whether the field was filled in.
    if (!(stx.stx_mask & STATX_BTIME)) return 0;
    if (stx.stx_btime.tv_sec < 0) return 0;
    return static_cast<std::int64_t>(stx.stx_btime.tv_sec) * 1000 +
           static_cast<std::int64_t>(stx.stx_btime.tv_nsec / 1000000);
}

bool is_pending_update_name(std::string_view name) {
    constexpr std::string_view prefix = "update", suffix = ".md";
    // At least 6 + 1 + 3 = 10 characters, which leaves one digit or more; all_of over no digits
    // would be true.
    if (name.size() < prefix.size() + 1 + suffix.size()) return false;
    if (name.substr(0, prefix.size()) != prefix || name.substr(name.size() - suffix.size()) != suffix) return false;
    const std::string_view digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    return std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::vector<std::string> pending_updates(const fs::path& seat) {
    std::vector<std::string> names;
    std::error_code ec;
    fs::directory_iterator it(seat, ec);
    if (ec) return names;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        std::string name = it->path().filename().string();
        if (is_pending_update_name(name)) names.push_back(std::move(name));
    }
    // Listing order is arbitrary. In byte order "update10.md" comes before "update2.md".
    std::sort(names.begin(), names.end());
    return names;
}

std::uint64_t staff_generation() { return g_generation.load(std::memory_order_acquire); }
// Call it after the change is made: the release order lets a reader that sees the new count also
// see what was written before it.
void bump_staff_generation() { g_generation.fetch_add(1, std::memory_order_acq_rel); }

}  // namespace qv::shared
