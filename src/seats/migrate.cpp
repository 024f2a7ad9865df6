/*
 * Walks the staff root and brings seat folders to the current update level by writing files into
 * them. migrate_seat reads character.md first, since a seat it cannot read must stay as it is,
 * then rewrites mechanics.md. The rules line is settled next and apart from the level, so a seat
 * already at the current level still gets it. The level in .update_version comes last and picks
 * the update files to add.
 */
#include "seats/migrate.h"

#include <string>
#include <string_view>

#include "core/files.h"
#include "core/front_matter.h"
#include "core/guarded.h"
#include "core/utf8.h"
#include "shared/seat_layout.h"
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
    // The seat's own regular files only, capped, never through a link (a
    // FIFO would block the start, a link would carry a write elsewhere);
    // UTF-8 only.
    auto write = [&seat](const char* name, std::string_view bytes) { return guarded::write_in(seat, name, bytes).ok; };
    const auto read = guarded::read_in(seat, "character.md", guarded::kTextFileCap);
    if (!read.ok() || !utf8::valid(read.bytes)) return;
    const std::string& text = read.bytes;

    write("mechanics.md", templates::mechanics);

    if (text.find(kRulesLine) == std::string::npos) {
        bool queued = true;
        // An update001.md already there counts as queued. When it cannot be written, character.md
        // stays without the line, so the next run tries both again.
        if (!is_regular(seat / "update001.md")) queued = write("update001.md", templates::update001);
        if (queued) {
            std::string appended(core::trim_end(text));
            appended += "\n\n";
            appended += kRulesLine;
            appended += '\n';
            write("character.md", appended);
        }
    }

    unsigned level = 0;
    std::optional<std::uint32_t> parsed;
    if (auto version = guarded::read_in(seat, ".update_version", guarded::kTextFileCap); version.ok())
        parsed = parse_update_level(version.bytes);
    if (parsed) {
        // A level above the current one is kept, not lowered.
        if (*parsed >= kCurrentLevel) return;
        level = *parsed;
    } else {
        // With no readable level, a memory folder or an update002.md stands for level 2, so the
        // files for 3 and 4 follow; otherwise level 0 puts all three rows in play.
        level = is_dir(seat / "memory") || is_regular(seat / "update002.md") ? 2 : 0;
        write(".update_version", std::to_string(level));
    }

    for (const auto& row : kUpdates) {
        if (row.level <= level) continue;
        const fs::path file = seat / row.file;
        // A file still lying there is left as it is, not overwritten.
        if (!is_regular(file)) write(row.file, *row.text);
    }
    write(".update_version", std::to_string(kCurrentLevel));
}

void migrate_staff_seats() {
    auto root = shared::staff_root();
    if (!root) return;
    std::error_code ec;
    fs::directory_iterator it(*root, ec);
    if (ec) return;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const fs::path seat = *root / it->path().filename();
        if (shared::is_seat_folder(seat)) migrate_seat(seat);
    }
}

}  // namespace qv::seats
