// Test support for the self-update: a loopback HTTP server that serves the
// manifest and the archive the way a test tells it to (statuses, redirects,
// stalls, lying Content-Length), and minisign key pairs and signatures made
// by the real `minisign` program in a temporary folder.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "child_support.h"
#include "loopback_support.h"
#include "test_support.h"
#include "updater/minisign.h"

// POSIX leaves this declaration to the program. run_program passes it on so that the child gets
// the test's own environment.
extern char** environ;

namespace qv::test {

// --- Loopback HTTP server ------------------------------------------------------

struct Route {
    // A 204 goes out without Content-Length and body, unless chunked is set.
    int status = 200;
    std::string reason = "OK";
    std::string body{};
    // Written as they stand, ahead of the length or chunk header; a redirect is a 3xx status with
    // a Location entry here.
    std::vector<std::pair<std::string, std::string>> headers{};
    // Announce this many bytes instead of the body's size (a truncated body).
    std::optional<std::uint64_t> content_length{};
    // Send the status line and headers, then nothing until the client gives up.
    bool stall = false;
    // Send nothing at all, not even the status line.
    bool silent = false;
    // Send the body chunked, without a Content-Length.
    bool chunked = false;
    // Send the body one byte every 20 ms: fast enough for the stall limit,
    // far too slow to finish.
    bool drip = false;
};

// Accepts on one thread and serves each connection on a thread of its own, one request per
// connection. A test sets routes, points the client at url() and then reads back what was asked
// for. Unknown paths get a 404 and are recorded as well.
class LoopbackServer {
public:
    struct Seen {
        std::string path;
        std::string accept;
        std::string user_agent;
    };

    LoopbackServer() {
        const auto listener = listen_loopback(64);
        fd_ = listener.fd;
        port_ = listener.port;
        // Started in the body, not in an initializer: the loop uses the mutex and the connection
        // list, which are declared after the thread and would not exist yet.
        acceptor_ = std::thread([this] { accept_loop(); });
    }

    ~LoopbackServer() {
        // Set before the shutdown that wakes accept, so the loop finds the flag when its call
        // fails. The serving threads poll the same flag.
        stopping_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        // Once the acceptor has ended, no new connection can be added, and the descriptor can be
        // closed without a thread still using it.
        acceptor_.join();
        ::close(fd_);
        std::vector<std::thread> threads;
        {
            std::lock_guard lock(mutex_);
            // The threads are taken out under the lock but joined without it: serve locks the same
            // mutex to look up its route, and holding it during the join could deadlock.
            threads.swap(connections_);
        }
        for (auto& t : threads) t.join();
    }

    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }

    // Adds or replaces a route. A request already past its lookup goes on with the copy it took.
    void route(const std::string& path, Route r) {
        std::lock_guard lock(mutex_);
        routes_[path] = std::move(r);
    }

    // Returns a copy, so the caller can walk it while requests still come in. A request is
    // recorded before its answer is sent, so a client holding an answer is already listed.
    std::vector<Seen> requests() const {
        std::lock_guard lock(mutex_);
        return seen_;
    }
    std::size_t hits(const std::string& path) const {
        std::size_t n = 0;
        // Goes through requests() and takes no lock here, since the mutex is not recursive. The
        // path must match exactly, query included.
        for (const auto& s : requests()) n += s.path == path;
        return n;
    }

private:
    void accept_loop() {
        for (;;) {
            // Close-on-exec keeps programs started meanwhile from inheriting the connection, which
            // would hold it open after the server closes it.
            const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) {
                if (stopping_) return;
                if (errno == EINTR || errno == ECONNABORTED) continue;
                return;
            }
            std::lock_guard lock(mutex_);
            connections_.emplace_back([this, c] {
                serve(c);
                ::close(c);
            });
        }
    }

    // Finds the first header with this name in any letter case and strips the spaces before its
    // value: "user-agent: x" gives "x" for "User-Agent". A missing header and an empty one both
    // give "".
    static std::string header_value(const std::string& head, const std::string& name) {
        std::istringstream in(head);
        std::string line;
        while (std::getline(in, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            // The size test comes first so that the character after the name exists when it is
            // compared with the colon.
            if (line.size() > name.size() && strncasecmp(line.c_str(), name.c_str(), name.size()) == 0 &&
                line[name.size()] == ':') {
                auto v = line.substr(name.size() + 1);
                while (!v.empty() && v.front() == ' ') v.erase(0, 1);
                return v;
            }
        }
        return "";
    }

    void serve(int c) {
        std::string head;
        char buf[4096];
        // The head may arrive in pieces, so the blank line is searched for in all that has been
        // gathered. The 100 ms poll lets a silent connection notice the stop flag; a blocking recv
        // would hang the destructor's join.
        while (head.find("\r\n\r\n") == std::string::npos) {
            pollfd p{c, POLLIN, 0};
            if (::poll(&p, 1, 100) == 0) {
                if (stopping_) return;
                continue;
            }
            const ssize_t n = ::recv(c, buf, sizeof buf, 0);
            if (n <= 0) return;
            head.append(buf, static_cast<std::size_t>(n));
        }
        const auto sp1 = head.find(' ');
        const auto sp2 = head.find(' ', sp1 + 1);
        // For "GET /a.json HTTP/1.1" the spaces are at 3 and 11, so this takes 7 characters from
        // index 4: "/a.json".
        const std::string path = head.substr(sp1 + 1, sp2 - sp1 - 1);
        Route r;
        {
            std::lock_guard lock(mutex_);
            seen_.push_back({path, header_value(head, "Accept"), header_value(head, "User-Agent")});
            auto it = routes_.find(path);
            if (it == routes_.end()) {
                r.status = 404;
                r.reason = "Not Found";
                r.body = "not found";
            } else {
                // Copied under the lock, so a slow answer does not block route() or other
                // connections.
                r = it->second;
            }
        }
        std::string out = "HTTP/1.1 " + std::to_string(r.status) + " " + r.reason + "\r\n";
        for (const auto& [k, v] : r.headers) out += k + ": " + v + "\r\n";
        if (r.chunked) {
            out += "Transfer-Encoding: chunked\r\n";
        } else if (r.status != 204) {
            out += "Content-Length: " + std::to_string(r.content_length.value_or(r.body.size())) + "\r\n";
        }
        out += "Connection: close\r\n\r\n";
        if (r.stall || r.silent) {
            if (r.stall) send_all(c, out);
            // Hold the connection open, sending nothing, until the client
            // leaves or the server stops.
            for (;;) {
                pollfd p{c, POLLIN, 0};
                const int ready = ::poll(&p, 1, 50);
                if (stopping_) return;
                if (ready > 0) {
                    // Stray bytes are read and dropped; 0 or an error means the client has left.
                    const ssize_t n = ::recv(c, buf, sizeof buf, 0);
                    if (n <= 0) return;
                }
            }
        }
        if (r.drip) {
            if (!send_all(c, out)) return;
            for (char byte : r.body) {
                // Four waits of 5 ms make the 20 ms gap, and each one checks for a stop or a
                // departed client. A body of 1000 bytes takes about 20 seconds.
                for (int waited = 0; waited < 20; waited += 5) {
                    if (stopping_) return;
                    pollfd p{c, POLLIN, 0};
                    if (::poll(&p, 1, 5) > 0 && ::recv(c, buf, sizeof buf, 0) <= 0) return;
                }
                if (!send_all(c, std::string(1, byte))) return;
            }
            return;
        }
        if (r.chunked) {
            std::ostringstream chunk;
            chunk << std::hex << r.body.size();
            // The size is in hex, so 26 bytes are announced as "1a". An empty body must skip this,
            // because a chunk of size 0 already ends the message.
            if (!r.body.empty()) out += chunk.str() + "\r\n" + r.body + "\r\n";
            out += "0\r\n\r\n";
        } else if (r.status != 204) {
            out += r.body;
        }
        send_all(c, out);
        ::shutdown(c, SHUT_WR);
    }

    int fd_ = -1;
    int port_ = 0;
    // Atomic because the accepting and serving threads read it without the lock.
    std::atomic<bool> stopping_{false};
    std::thread acceptor_;
    // Guards connections_, routes_ and seen_; mutable so that the const readers can lock it.
    mutable std::mutex mutex_;
    std::vector<std::thread> connections_;
    std::map<std::string, Route> routes_;
    std::vector<Seen> seen_;
};

// --- minisign key pairs --------------------------------------------------------

inline int run_program(const std::vector<std::string>& args) {
    // The pointers borrow from args, which stays alive until the child has been started. The null
    // entry ends the list.
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // A child that reads standard input gets end of file at once instead of waiting for someone to
    // type.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child ended by a signal gives -1, like one that could not be started, so callers only need
    // to compare with 0.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// An unencrypted minisign key pair made by `minisign -G -W`; the secret key
// lives only in the temporary folder.
class KeyPair {
public:
    // The three files are named after the pair, so pairs sharing a folder need different names.
    // The folder must exist and stay until the last sign call.
    explicit KeyPair(const std::filesystem::path& folder, const std::string& name) {
        pub_ = folder / (name + ".pub");
        sec_ = folder / (name + ".key");
        scratch_ = folder / (name + "-msg");
        if (run_program({"minisign", "-G", "-f", "-W", "-p", pub_.string(), "-s", sec_.string()}) != 0)
            throw std::runtime_error("minisign -G failed");
        file_text_ = read_file(pub_);
    }
    // The public key file's text, and its Base64 (the configured form).
    const std::string& file_text() const { return file_text_; }
    std::string pubkey() const {
        return updater::minisign::base64_encode(
            {reinterpret_cast<const std::uint8_t*>(file_text_.data()), file_text_.size()});
    }
    // The .minisig text for these bytes.
    std::string sign(const std::string& bytes, bool legacy = false, const std::string& trusted = "") const {
        // Each call overwrites the same message and signature files, so one pair must not sign on
        // two threads at once. Earlier results stay good because the text is returned as a string.
        write_file(scratch_, bytes);
        const auto sig = scratch_.string() + ".minisig";
        std::vector<std::string> args{"minisign", "-S", "-s", sec_.string(), "-m", scratch_.string(), "-x", sig};
        if (legacy) args.push_back("-l");
        if (!trusted.empty()) {
            args.push_back("-t");
            args.push_back(trusted);
        }
        if (run_program(args) != 0) throw std::runtime_error("minisign -S failed");
        return read_file(sig);
    }

private:
    std::filesystem::path pub_, sec_, scratch_;
    std::string file_text_;
};

inline std::string base64_of(const std::string& text) {
    return updater::minisign::base64_encode({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

// Copies by length, so NUL bytes inside the string are kept.
inline std::vector<std::uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

}  // namespace qv::test
