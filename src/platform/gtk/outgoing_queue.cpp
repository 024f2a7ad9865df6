#include "platform/gtk/outgoing_queue.h"

namespace qv::platform::gtk {

void OutgoingQueue::push(Item item) {
    ++count_;
    if (item.stream.empty()) {
        plain_.push_back(std::move(item));
        return;
    }
    auto [it, fresh] = streams_.try_emplace(item.stream);
    if (fresh) turn_.push_back(item.stream);
    it->second.push_back(std::move(item));
}

void OutgoingQueue::drop_empty_streams() {
    std::deque<std::string> kept;
    for (auto& key : turn_) {
        auto it = streams_.find(key);
        if (it->second.empty()) {
            streams_.erase(it);
        } else {
            kept.push_back(std::move(key));
        }
    }
    turn_.swap(kept);
}

std::vector<OutgoingQueue::Item> OutgoingQueue::take_batch(std::size_t max_bytes) {
    std::vector<Item> batch;
    std::size_t bytes = 0;
    const auto room = [&] { return batch.empty() || bytes < max_bytes; };
    const auto take = [&](std::deque<Item>& from) {
        bytes += bytes_of(from.front());
        batch.push_back(std::move(from.front()));
        from.pop_front();
        --count_;
    };

    while (!plain_.empty() && room()) take(plain_);

    // Small events at the head of each stream, before any bulk output: in
    // rounds of one per stream, so a stream of many small chunks does not
    // fill the batch ahead of another's single echo.
    for (bool took = true; took && room();) {
        took = false;
        for (auto& key : turn_) {
            if (!room()) break;
            auto& queue = streams_.find(key)->second;
            if (queue.empty() || bytes_of(queue.front()) > kSmallEventBytes) continue;
            take(queue);
            took = true;
        }
    }
    drop_empty_streams();

    // Then the streams in turn, one event each; a stream served goes to the
    // back of the line.
    while (!turn_.empty() && room()) {
        std::string key = std::move(turn_.front());
        turn_.pop_front();
        auto it = streams_.find(key);
        take(it->second);
        if (it->second.empty()) {
            streams_.erase(it);
        } else {
            turn_.push_back(std::move(key));
        }
    }
    return batch;
}

}  // namespace qv::platform::gtk
