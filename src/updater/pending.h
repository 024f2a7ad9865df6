// The downloaded and verified update, held in memory until the page asks to
// apply it. One lock, held only to test, to swap a finished download in or to
// take the update out, never across network work or installation.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qv::updater {

// The offered release as the check found it.
struct UpdateRecord {
    std::string current_version;  // the running version
    std::string version;          // the offered version
    std::string target;           // the manifest's platform key that was used
    std::string url;              // the archive's address
    std::string signature;        // the manifest's signature text
};

struct StagedUpdate {
    UpdateRecord record;
    std::vector<std::uint8_t> bytes;  // the archive, verified
};

struct PendingUpdate {
    bool has_update() {
        std::lock_guard lock(mutex);
        return staged.has_value();
    }
    std::optional<std::string> staged_version() {
        std::lock_guard lock(mutex);
        if (!staged) return std::nullopt;
        return staged->record.version;
    }
    // Puts a finished download in; whatever was staged before is dropped.
    void put(StagedUpdate update) {
        std::optional<StagedUpdate> old;
        {
            std::lock_guard lock(mutex);
            old = std::exchange(staged, std::move(update));
        }
        // `old` is released here, outside the lock.
    }
    std::optional<StagedUpdate> take() {
        std::lock_guard lock(mutex);
        return std::exchange(staged, std::nullopt);
    }

    std::mutex mutex;
    std::optional<StagedUpdate> staged;
};

}  // namespace qv::updater
