// What the update check is handed: where the manifest is, the key that
// verifies archives, which manifest entry to use, and the limits of a download.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace qv::updater {

struct Settings {
    std::string endpoint;  // the manifest's URL
    std::string pubkey;    // Base64 of the minisign public key file
    bool allow_http = false;
    std::string current_version;
    std::string target = "darwin-aarch64";
    std::string bundle_type = "app";  // tried first as "<target>-<bundle type>"; empty for none
    std::string user_agent;
    std::uint64_t max_manifest_bytes = 1ull << 20;
    std::uint64_t max_archive_bytes = 512ull << 20;
    long stall_seconds = 120;
    long max_redirects = 5;
    // Whole-request deadlines, so that a server that drips just above the
    // stall limit cannot hold a download slot for ever. The archive's fits
    // its size cap on a slow line.
    std::chrono::milliseconds manifest_deadline{std::chrono::seconds(30)};
    std::chrono::milliseconds archive_deadline{std::chrono::minutes(10)};
};

// The settings this program was built with.
Settings build_settings();

}  // namespace qv::updater
