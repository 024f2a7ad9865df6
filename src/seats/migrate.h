// The start-up migration of the staff seats: every seat gets the current
// operating rules, the rules line in its persona, and the update files its
// level still lacks, then is marked current.
#pragma once

#include <filesystem>

namespace qv::seats {

// The update level a migrated seat ends at.
inline constexpr unsigned kCurrentLevel = 4;

// Run by the seats' door before it registers anything. Reports
// nothing: a seat whose character.md cannot be read as UTF-8 is left
// untouched, a failed write is skipped and the next step runs.
void migrate_staff_seats();

// The same for one seat folder.
void migrate_seat(const std::filesystem::path& seat);

}  // namespace qv::seats
