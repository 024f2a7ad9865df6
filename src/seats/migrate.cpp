#include "seats/migrate.h"

#include <string>
#include <string_view>

#include "core/files.h"
#include "core/front_matter.h"
#include "seats/layout.h"
#include "seats/templates.h"
#include "seats/text.h"

namespace qv::seats {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kRulesLine = "Operating rules: read `mechanics.md`.";

struct UpdateRow {
    unsigned level;
    const char* file;
    const std::string_view* text;
};

// update001.md is not here: it follows the rules line, not the level.
const UpdateRow kUpdates[] = {
    {2, "update002.md", &templates::update002},
    {3, "update003.md", &templates::update003},
    {4, "update004.md", &templates::update004},
};

bool is_regular(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

bool is_dir(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}

}  // namespace

void migrate_seat(const fs::path& seat) {
    const fs::path character = seat / "character.md";
    // Regular files only (a FIFO would block the start); UTF-8 only.
    const auto read = core::read_text(character);
    if (!read) return;
    const std::string& text = *read;

    files::write_atomic(seat / "mechanics.md", templates::mechanics);

    if (text.find(kRulesLine) == std::string::npos) {
        bool queued = true;
        if (!is_regular(seat / "update001.md")) queued = files::write_atomic(seat / "update001.md", templates::update001);
        if (queued) {
            std::string appended(core::trim_end(text));
            appended += "\n\n";
            appended += kRulesLine;
            appended += '\n';
            files::write_atomic(character, appended);
        }
    }

    const fs::path version_file = seat / ".update_version";
    unsigned level = 0;
    std::optional<std::uint32_t> parsed;
    if (auto version = core::read_bytes(version_file)) parsed = parse_update_level(*version);
    if (parsed) {
        if (*parsed >= kCurrentLevel) return;
        level = *parsed;
    } else {
        level = is_dir(seat / "memory") || is_regular(seat / "update002.md") ? 2 : 0;
        files::write_atomic(version_file, std::to_string(level));
    }

    for (const auto& row : kUpdates) {
        if (row.level <= level) continue;
        const fs::path file = seat / row.file;
        if (!is_regular(file)) files::write_atomic(file, *row.text);
    }
    files::write_atomic(version_file, std::to_string(kCurrentLevel));
}

void migrate_staff_seats() {
    auto root = staff_root();
    if (!root) return;
    std::error_code ec;
    fs::directory_iterator it(*root, ec);
    if (ec) return;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const fs::path seat = *root / it->path().filename();
        if (is_seat_folder(seat)) migrate_seat(seat);
    }
}

}  // namespace qv::seats
