/*
 * Derives the data folder from HOME, read afresh on each call; an unset or empty HOME gives
 * "./.quillvane", relative to the working directory.
 */
#include "core/data_dir.h"

#include <cstdlib>

namespace qv::core {
namespace fs = std::filesystem;

std::optional<fs::path> home() {
    const char* h = std::getenv("HOME");
    if (!h || !*h) return std::nullopt;
    return fs::path(h);
}

fs::path home_or_dot() { return home().value_or(fs::path(".")); }

fs::path data_dir() { return data_dir(home_or_dot()); }

fs::path data_dir(const fs::path& home) { return home / ".quillvane"; }

}  // namespace qv::core
