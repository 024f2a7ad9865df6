// Where the program keeps its per-user state. Every path follows $HOME at the
// time of the call.
#pragma once

#include <filesystem>
#include <optional>

namespace qv::core {

// $HOME when it is set and not empty.
std::optional<std::filesystem::path> home();

// $HOME, or "." when it is not set (the hook installation and the event log
// still have somewhere to go).
std::filesystem::path home_or_dot();

// The data folder: ~/.quillvane.
std::filesystem::path data_dir();
// The data folder of the given home folder: <home>/.quillvane.
std::filesystem::path data_dir(const std::filesystem::path& home);

}  // namespace qv::core
