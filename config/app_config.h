// The application's build-time configuration as one record, created once at
// start on a thread of its own.
#pragma once

#include <functional>
#include <string>

namespace qv::config {

struct AppConfig {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::string web_host;         // empty: no web host
    std::string update_endpoint;  // empty: no update checks
    std::string update_pubkey;
    bool update_allow_http = false;
};

// Builds the record from the compiled-in settings; throws when one of them
// is unusable (a version that is not a semantic version, a web host that is
// not a host name, an endpoint that is not an https URL). No web host and no
// endpoint are usable settings: the default build names neither.
AppConfig make_app_config();

// Runs make on a thread with an 8 MiB stack and waits for it. When make
// throws, one line goes to standard error and the process exits with 101.
AppConfig create_on_config_thread(const std::function<AppConfig()>& make);

}  // namespace qv::config
