// The page choice: the product web host's page when a TCP connection to it
// on port 443 succeeds quickly, else the embedded page. A build that names
// no web host always shows the embedded page and probes nothing.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include <sys/socket.h>

namespace qv::app {

using std::chrono::milliseconds;

struct ProbeLimits {
    milliseconds resolve{2000};   // a stalled resolver must not hang start-up
    milliseconds connect{700};    // per address
    milliseconds total{3000};     // the whole probe, resolution included
};

struct Address {
    sockaddr_storage storage{};
    socklen_t length = 0;
};

// The host of an "https://host/..." URL (between "://" and the next "/").
std::string host_of(std::string_view url);

// Resolves host:port on a helper thread; nothing when it fails or takes
// longer than the deadline (the helper thread is then left to finish alone).
std::vector<Address> resolve(const std::string& host, int port, milliseconds deadline);

// Tries each address in order; true for the first connection that succeeds
// (it is closed at once).
bool connect_any(const std::vector<Address>& addresses, milliseconds per_address, milliseconds total);

bool probe(const std::string& host, int port, const ProbeLimits& limits);

// The remote page's "/app/" is reachable. Without a remote page (the build
// names no web host) nothing is probed and the answer is false.
bool remote_reachable(const std::string& page_url);

// "https://<web host>/app/", or "" when the build names no web host.
std::string remote_page_url(std::string_view web_host);
std::string remote_page_url();

}  // namespace qv::app
