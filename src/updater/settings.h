// What the update check is handed: where the manifest is, the key that
// verifies archives, which manifest entry to use, and the limits of a download.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace qv::updater {

#if defined(__APPLE__)
inline constexpr std::string_view kPlatformTarget = "darwin-aarch64";
inline constexpr std::string_view kBundleType = "app";
#elif defined(__x86_64__)
inline constexpr std::string_view kPlatformTarget = "linux-x86_64";
inline constexpr std::string_view kBundleType = "";
#elif defined(__aarch64__)
inline constexpr std::string_view kPlatformTarget = "linux-aarch64";
inline constexpr std::string_view kBundleType = "";
#else
// No release is made for this machine: no manifest entry names it.
inline constexpr std::string_view kPlatformTarget = "linux-unknown";
inline constexpr std::string_view kBundleType = "";
#endif

struct Settings {
    std::string endpoint;  // the manifest's URL
    std::string pubkey;    // Base64 of the minisign public key file
    bool allow_http = false;
    std::string current_version;
    // The manifest's key for this machine; on macOS the bundle type's key
    // ("<target>-<bundle type>") is tried first.
    std::string target = std::string(kPlatformTarget);
    std::string bundle_type = std::string(kBundleType);  // empty for none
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

// The settings this program was built with. An empty endpoint: the build
// names no update manifest, and update checks are off.
Settings build_settings();

}  // namespace qv::updater
