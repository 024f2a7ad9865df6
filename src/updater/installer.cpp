#include "updater/installer.h"

namespace qv::updater {

Installer platform_installer() {
    return [](const UpdateRecord&, const std::vector<std::uint8_t>&) {
        return InstallResult{false, "installing updates is not supported on Linux (the update is a macOS application bundle)"};
    };
}

}  // namespace qv::updater
