// A downloaded and verified update, held until the page asks to apply it.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace qv::updater {

struct StagedUpdate {
    std::string version;
    std::vector<std::uint8_t> bytes;
};

struct PendingUpdate {
    std::mutex mutex;
    std::optional<StagedUpdate> staged;
};

}  // namespace qv::updater
