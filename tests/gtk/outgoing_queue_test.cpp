// The order in which the bridge hands the back end's events to the page: a
// session's echo is not kept behind other sessions' bulk output, sessions
// take turns, and no session's own events change order.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/gtk/outgoing_queue.h"

namespace qv::platform::gtk {
namespace {

constexpr std::size_t kBulk = 30000;  // about what one 8 KiB chunk weighs as a JSON array

// The payload names its stream and its place in it: "<stream>#<n>" padded
// to `size` bytes.
OutgoingQueue::Item item(const std::string& name, const std::string& stream, int n, std::size_t size) {
    std::string payload = "\"" + stream + "#" + std::to_string(n) + "\"";
    payload.resize(std::max(payload.size(), size), ' ');
    return {{name, std::make_shared<const std::string>(payload)}, nullptr, stream};
}

std::string label(const OutgoingQueue::Item& i) {
    const auto& p = *i.event.payload;
    return p.substr(1, p.find('"', 1) - 1);
}

std::vector<std::string> labels(const std::vector<OutgoingQueue::Item>& batch) {
    std::vector<std::string> out;
    for (const auto& i : batch) out.push_back(label(i));
    return out;
}

TEST(OutgoingQueue, AnEchoOvertakesOtherSessionsQueuedBulkOutput) {
    OutgoingQueue q;
    for (int n = 0; n < 64; ++n) {
        for (const char* s : {"panel-1", "panel-2", "panel-3"}) q.push(item("pty-output", s, n, kBulk));
    }
    q.push(item("pty-output", "panel-9", 0, 40));  // the echo of a keystroke
    q.push(item("tasks", "", 0, 300));             // an event of no stream
    const auto first = labels(q.take_batch(64 << 10));
    ASSERT_GE(first.size(), 3u);
    EXPECT_EQ(first[0], "#0");        // no stream: first of all
    EXPECT_EQ(first[1], "panel-9#0");  // then the small event, ahead of 192 bulk chunks
    // The bulk output goes out one session after another.
    EXPECT_EQ(first[2], "panel-1#0");
    EXPECT_EQ(first.size(), 5u) << "the batch stops once it is full";
    EXPECT_EQ(first[3], "panel-2#0");
    EXPECT_EQ(first[4], "panel-3#0");
    EXPECT_EQ(labels(q.take_batch(64 << 10)), (std::vector<std::string>{"panel-1#1", "panel-2#1", "panel-3#1"}));
}

TEST(OutgoingQueue, ASessionsSmallEventsWaitForItsOwnEarlierOutput) {
    OutgoingQueue q;
    q.push(item("pty-output", "panel-1", 0, kBulk));
    q.push(item("pty-exit", "panel-1", 1, 30));
    q.push(item("pty-output", "panel-2", 0, kBulk));
    q.push(item("pty-output", "panel-2", 1, kBulk));
    q.push(item("pty-exit", "panel-2", 2, 30));
    EXPECT_EQ(labels(q.take_batch(1)), (std::vector<std::string>{"panel-1#0"}));
    // panel-1's exit is now at the head of its stream and small: it goes first.
    EXPECT_EQ(labels(q.take_batch(1)), (std::vector<std::string>{"panel-1#1"}));
    EXPECT_EQ(labels(q.take_batch(1)), (std::vector<std::string>{"panel-2#0"}));
    EXPECT_EQ(labels(q.take_batch(1)), (std::vector<std::string>{"panel-2#1"}));
    EXPECT_EQ(labels(q.take_batch(1)), (std::vector<std::string>{"panel-2#2"}));
    EXPECT_TRUE(q.empty());
}

TEST(OutgoingQueue, ManySmallChunksOfOneSessionDoNotFillTheBatchAheadOfAnother) {
    OutgoingQueue q;
    for (int n = 0; n < 64; ++n) q.push(item("pty-output", "panel-1", n, 1500));
    q.push(item("pty-output", "panel-2", 0, 40));
    const auto first = labels(q.take_batch(4000));
    ASSERT_GE(first.size(), 2u);
    EXPECT_EQ(first[0], "panel-1#0");
    EXPECT_EQ(first[1], "panel-2#0");
}

TEST(OutgoingQueue, EveryEventGoesOutOnceAndEachStreamKeepsItsOrder) {
    std::mt19937 rng(7);
    for (const std::size_t max : {std::size_t{1}, std::size_t{5000}, std::size_t{100000}, std::size_t{1} << 20}) {
        OutgoingQueue q;
        std::map<std::string, int> pushed;
        std::map<std::string, int> next;
        std::size_t total = 0;
        const auto drain_some = [&](bool all) {
            while (!q.empty()) {
                for (const auto& i : q.take_batch(max)) {
                    const std::string l = label(i);
                    const std::string stream = l.substr(0, l.find('#'));
                    const int n = std::stoi(l.substr(l.find('#') + 1));
                    EXPECT_EQ(n, next[stream]) << "stream " << stream << " out of order";
                    next[stream] = n + 1;
                    --total;
                }
                if (!all) return;
            }
        };
        for (int step = 0; step < 2000; ++step) {
            const int pick = static_cast<int>(rng() % 5);
            const std::string stream = pick == 4 ? "" : "panel-" + std::to_string(pick);
            const std::size_t size = (rng() % 3 == 0) ? 40 : kBulk;
            q.push(item(pick == 3 ? "pty-exit" : "pty-output", stream, pushed[stream]++, size));
            ++total;
            if (rng() % 7 == 0) drain_some(false);
        }
        drain_some(true);
        EXPECT_EQ(total, 0u);
        EXPECT_EQ(q.size(), 0u);
        EXPECT_EQ(next, pushed);
    }
}

}  // namespace
}  // namespace qv::platform::gtk
