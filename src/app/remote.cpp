/*
 * Decides whether a web host answers on TCP within a time budget. probe resolves the name on a
 * detached helper thread, then hands the time that is left to connect_any, which tries the
 * addresses one after another with non-blocking connects. remote_reachable feeds it the host cut
 * from a page URL. No data is exchanged: a completed connection is the whole test.
 */
#include "app/remote.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "build_config.h"
#include "core/thread.h"

namespace qv::app {

// A port written in the URL stays part of the result. Without "://" the result is empty, which
// probe answers with false.
std::string host_of(std::string_view url) {
    const auto scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos) return {};
    std::string_view rest = url.substr(scheme_end + 3);
    return std::string(rest.substr(0, rest.find('/')));
}

std::vector<Address> resolve(const std::string& host, int port, milliseconds deadline) {
    struct Shared {
        std::mutex mutex;
        std::condition_variable done_cv;
        bool done = false;
        std::vector<Address> addresses;
    };
    // After a timeout the helper outlives this call, so both sides share ownership of the state,
    // and the helper works on its own copies of host and port.
    auto shared = std::make_shared<Shared>();
    auto resolver = core::try_start_thread([shared, host, port] {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* list = nullptr;
        std::vector<Address> found;
        if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list) == 0) {
            for (addrinfo* ai = list; ai; ai = ai->ai_next) {
                if (ai->ai_addrlen > sizeof(sockaddr_storage)) continue;
                Address a;
                std::memcpy(&a.storage, ai->ai_addr, ai->ai_addrlen);
                a.length = ai->ai_addrlen;
                found.push_back(a);
            }
            freeaddrinfo(list);
        }
        std::lock_guard lock(shared->mutex);
        shared->addresses = std::move(found);
        shared->done = true;
        shared->done_cv.notify_all();
    });
    // Without a thread there is no page probe: the embedded page is loaded.
    if (!resolver) return {};
    resolver->detach();
    std::unique_lock lock(shared->mutex);
    // The predicate also covers a helper that finished before the wait began.
    if (!shared->done_cv.wait_for(lock, deadline, [&] { return shared->done; })) return {};
    return shared->addresses;
}

namespace {

bool try_connect(const Address& a, milliseconds timeout) {
    // Non-blocking, so connect returns at once with EINPROGRESS and poll sets the time limit.
    const int fd = ::socket(a.storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    bool connected = false;
    int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&a.storage), a.length);
    if (rc == 0) {
        connected = true;
    } else if (errno == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, static_cast<int>(timeout.count())) == 1) {
            // A failed connect also makes the socket writable; only SO_ERROR tells the two apart.
            int err = 0;
            socklen_t len = sizeof err;
            connected = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
        }
    }
    ::close(fd);
    return connected;
}

}  // namespace

bool connect_any(const std::vector<Address>& addresses, milliseconds per_address, milliseconds total) {
    const auto deadline = std::chrono::steady_clock::now() + total;
    for (const auto& a : addresses) {
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left <= milliseconds::zero()) return false;
        if (try_connect(a, std::min(per_address, left))) return true;
    }
    return false;
}

bool probe(const std::string& host, int port, const ProbeLimits& limits) {
    if (host.empty()) return false;
    const auto start = std::chrono::steady_clock::now();
    auto addresses = resolve(host, port, std::min(limits.resolve, limits.total));
    const auto spent = std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - start);
    // Resolution eats into the total: with the default limits, 2000 ms spent resolving leaves 1000
    // ms, so a first silent address gets 700 ms and a second one 300 ms.
    return connect_any(addresses, limits.connect, limits.total - spent);
}

std::string remote_page_url(std::string_view web_host) {
    if (web_host.empty()) return {};
    return "https://" + std::string(web_host) + "/app/";
}

std::string remote_page_url() { return remote_page_url(config::kWebHost); }

bool remote_reachable(const std::string& page_url) {
    if (page_url.empty()) return false;
    return probe(host_of(page_url), 443, ProbeLimits{});
}

}  // namespace qv::app
