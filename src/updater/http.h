// One GET request with libcurl for the update check: the manifest and the
// archive. Only https unless plain http is allowed (test builds), for the
// first URL and every redirect; certificates are always checked. The body is
// capped (a larger Content-Length fails at once), a transfer that moves
// less than one byte per second for `stall_seconds` is abandoned, and one
// that has not finished by its deadline ends there.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace qv::updater::http {

struct Request {
    std::string url;
    std::string accept;
    std::string user_agent;
    bool allow_http = false;
    std::uint64_t max_bytes = 0;
    long stall_seconds = 120;
    long max_redirects = 5;
    // The whole request, connection and redirects included; zero: none.
    std::chrono::milliseconds deadline{0};
    // Set from another thread to abandon the transfer.
    const std::atomic<bool>* cancel = nullptr;
};

struct Response {
    bool done = false;  // the transfer completed; otherwise `error` says why
    long status = 0;
    std::string reason;  // the status line's reason text, may be empty
    std::vector<std::uint8_t> body;
    std::string error;
};

// Whether the URL's scheme may be fetched at all.
bool scheme_allowed(const std::string& url, bool allow_http);

Response get(const Request& request);

}  // namespace qv::updater::http
