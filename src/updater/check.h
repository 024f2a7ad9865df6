// The update check as one blocking road, run on a download task: fetch the
// manifest, decide whether it offers a newer release for this platform,
// download the archive and verify its signature. Nothing here touches the
// application's state.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "updater/pending.h"
#include "updater/settings.h"

namespace qv::updater {

struct UpToDate {};
struct Offer {
    UpdateRecord record;
};
struct Failure {
    std::string error;
};
using CheckResult = std::variant<UpToDate, Offer, Failure>;

// Reads a manifest text: a newer version with a usable entry for the target
// (the bundle-type key first), the running version or older, or why not.
CheckResult read_manifest(std::string_view text, const Settings& settings);

// GET of the endpoint with Accept "application/json"; 204 means no update.
CheckResult check(const Settings& settings, const std::atomic<bool>* cancel = nullptr);

struct Downloaded {
    std::optional<std::vector<std::uint8_t>> bytes;  // verified; nothing on failure
    std::string error;
};

// GET of the archive with Accept "application/octet-stream", then the
// signature check against the configured key.
Downloaded download(const Settings& settings, const UpdateRecord& record, const std::atomic<bool>* cancel = nullptr);

}  // namespace qv::updater
