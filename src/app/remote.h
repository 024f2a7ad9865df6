// The page choice: the product web host's page when a TCP connection to it
// on port 443 succeeds quickly, else the embedded page.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include <sys/socket.h>

namespace qv::remote {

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

// The web host's "/app/" page is reachable.
bool remote_reachable();

// "https://<web host>/app/"
std::string remote_page_url();

}  // namespace qv::remote
