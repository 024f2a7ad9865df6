// Back end -> page events waiting for a script call, and the order in which
// they go out.
//
// Events of no stream (task lists, catalogue answers, session lists, ...) go
// out first, in the order they were emitted. The events of one stream (a
// terminal session: its output, replay and exit) go out in the order they
// were emitted, but streams take turns: a session printing without pause
// never holds back the others, and a small event at the head of a stream (an
// echo of a keystroke, an exit) goes out in the next batch however much bulk
// output the other streams have queued. Nothing is reordered within a stream,
// and an event of no stream never waits behind a stream's output.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/gtk/script_text.h"

namespace qv::platform::gtk {

class OutgoingQueue {
public:
    struct Item {
        OutgoingEvent event;
        std::function<void()> taken;
        std::string stream;  // empty: the event belongs to no stream
    };

    // An event of at most this many bytes (name and payload) counts as small.
    static constexpr std::size_t kSmallEventBytes = 2048;

    void push(Item item);
    bool empty() const { return plain_.empty() && streams_.empty(); }
    std::size_t size() const { return count_; }

    // The next batch, at least one event when any is queued, and no more once
    // `max_bytes` is reached: every event of no stream, then the small events
    // at the head of each stream, then one event of each stream in turn.
    std::vector<Item> take_batch(std::size_t max_bytes);

    static std::size_t bytes_of(const Item& item) { return item.event.name.size() + item.event.payload->size(); }

private:
    void drop_empty_streams();

    std::deque<Item> plain_;
    // Only streams with queued events; `turn_` holds each of them once, the
    // one to serve next in front.
    std::unordered_map<std::string, std::deque<Item>> streams_;
    std::deque<std::string> turn_;
    std::size_t count_ = 0;
};

}  // namespace qv::platform::gtk
