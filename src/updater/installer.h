// Installing a verified update in place of the running program. On Linux the
// archive is a tar file (gzip-compressed or not) that holds the new
// `quillvane` executable: it is written beside the running one under a
// private temporary name, checked, and renamed over it. A folder that cannot
// be written (a program the package manager installed) changes nothing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "updater/pending.h"

namespace qv::updater {

struct InstallResult {
    bool ok = false;
    std::string error;
};

using Installer = std::function<InstallResult(const UpdateRecord& record, const std::vector<std::uint8_t>& bytes)>;

// The name of the executable inside an update archive.
inline constexpr const char* kArchiveExecutable = "quillvane";
// The most a compressed archive may unpack to.
inline constexpr std::uint64_t kMaxUnpackedBytes = 768ull << 20;

// The bytes of the archive's `quillvane` (a regular file, at the top of the
// archive, named once), or nothing with *error saying why.
std::optional<std::vector<std::uint8_t>> executable_from_archive(std::span<const std::uint8_t> archive,
                                                                 std::string* error);

// Replaces the executable `exe` by the archive's: written to a temporary
// file in the same folder (its mode that of `exe`), read back and compared,
// then renamed over `exe`. On failure `exe` and its folder are as before.
InstallResult install_executable(const std::filesystem::path& exe, std::span<const std::uint8_t> archive);

// The running program's own file, as the kernel knows it (nothing when it
// cannot be read).
std::optional<std::filesystem::path> running_executable();

// The installer of this platform: for the running program's file, read when
// the installer is made (at start, before any update could replace it).
Installer platform_installer();

}  // namespace qv::updater
