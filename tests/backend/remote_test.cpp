/*
 * Checks how the app works out its remote page's address and whether a host answers. The probes
 * run against real loopback sockets, so a reachable port is one that a Listener holds open and an
 * unreachable one is a port it has just closed. Text helpers are tested first, then probing by
 * name, then connecting to a ready list of addresses.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include "app/remote.h"
#include "loopback_support.h"

namespace qv::app {
namespace {

// A listening socket on a free loopback port, closed with the test.
class Listener {
public:
    Listener() {
        const auto listener = test::listen_loopback(4);
        fd_ = listener.fd;
        port_ = listener.port;
    }
    ~Listener() { close(); }
    // Clearing fd_ lets a test close early: the destructor then does nothing instead of closing a
    // number that may have been reused. port_ stays readable.
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

Address loopback(int port) {
    Address a;
    // Port and address are stored in network byte order, as the socket calls expect.
    auto* in = reinterpret_cast<sockaddr_in*>(&a.storage);
    in->sin_family = AF_INET;
    in->sin_port = htons(static_cast<std::uint16_t>(port));
    in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.length = sizeof(sockaddr_in);
    return a;
}

TEST(HostOf, TakesTheTextBetweenSchemeAndPath) {
    EXPECT_EQ(app::host_of("https://quillvane.app/app/"), "quillvane.app");
    EXPECT_EQ(app::host_of("https://h"), "h");
    EXPECT_EQ(app::host_of("nothing"), "");
    EXPECT_EQ(app::remote_page_url("panel.example.test"), "https://panel.example.test/app/");
}

// A build that names no web host has no remote page, and asks no host
// whether it answers: not even a name is resolved.
TEST(RemotePage, NoWebHostNoPageAndNoProbe) {
    EXPECT_EQ(app::remote_page_url(""), "");
    EXPECT_FALSE(app::remote_reachable(""));
}

TEST(Probe, ReachableLoopbackListener) {
    Listener l;
    EXPECT_TRUE(app::probe("127.0.0.1", l.port(), {}));
    EXPECT_TRUE(app::probe("localhost", l.port(), {}));
}

TEST(Probe, ClosedPortAndUnresolvableHostAreUnreachable) {
    Listener l;
    const int port = l.port();
    l.close();
    EXPECT_FALSE(app::probe("127.0.0.1", port, {}));
    // The ".invalid" ending is reserved and never resolves.
    EXPECT_FALSE(app::probe("no-such-host.invalid", 443, {}));
    EXPECT_FALSE(app::probe("", 443, {}));
}

TEST(ConnectAny, TriesAddressesInOrderUntilOneAnswers) {
    Listener open;
    Listener closed;
    const int closed_port = closed.port();
    closed.close();
    // The closed port comes first, so success needs the second address to be tried after the first
    // fails.
    EXPECT_TRUE(app::connect_any({loopback(closed_port), loopback(open.port())}, milliseconds(700), milliseconds(3000)));
    EXPECT_FALSE(app::connect_any({loopback(closed_port)}, milliseconds(700), milliseconds(3000)));
    EXPECT_FALSE(app::connect_any({}, milliseconds(700), milliseconds(3000)));
    // No time left: nothing is tried.
    EXPECT_FALSE(app::connect_any({loopback(open.port())}, milliseconds(700), milliseconds(0)));
}

}  // namespace
}  // namespace qv::app
