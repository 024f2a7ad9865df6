#include "updater/settings.h"

#include <cstdlib>

#include "build_config.h"

namespace qv::updater {

Settings build_settings() {
    Settings s;
    s.endpoint = std::string(config::kUpdateEndpoint);
    s.pubkey = std::string(config::kUpdatePubkey);
    s.allow_http = config::kUpdateAllowHttp;
    s.current_version = std::string(config::kVersion);
    s.user_agent = std::string(config::kProductName) + "/" + std::string(config::kVersion);
    if constexpr (config::kUpdateAllowHttp) {
        // Test builds only (the ones that allow plain http): end-to-end tests
        // point the program at their own loopback server and key. A release
        // build has no such road.
        if (const char* e = std::getenv("QUILLVANE_TEST_UPDATE_ENDPOINT"); e && *e) s.endpoint = e;
        if (const char* k = std::getenv("QUILLVANE_TEST_UPDATE_PUBKEY"); k && *k) s.pubkey = k;
    }
    return s;
}

}  // namespace qv::updater
