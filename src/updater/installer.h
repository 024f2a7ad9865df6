// Installing a verified update in place of the running application. The
// archive is a macOS application bundle; on Linux there is nothing it could
// replace, so the Linux installer refuses and changes nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "updater/pending.h"

namespace qv::updater {

struct InstallResult {
    bool ok = false;
    std::string error;
};

using Installer = std::function<InstallResult(const UpdateRecord& record, const std::vector<std::uint8_t>& bytes)>;

// The installer of this platform.
Installer platform_installer();

}  // namespace qv::updater
