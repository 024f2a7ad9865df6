// The most recent output of one terminal, for a page that reattaches: a ring
// of at most kCapacity bytes that hands its bytes back in order.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

namespace qv::pty {

class ReplayBuffer {
public:
    static constexpr std::size_t kCapacity = 204800;

    void append(std::span<const std::uint8_t> bytes) {
        if (bytes.empty()) return;
        if (bytes.size() >= kCapacity) {
            buf_.assign(bytes.end() - static_cast<std::ptrdiff_t>(kCapacity), bytes.end());
            start_ = 0;
            return;
        }
        if (buf_.size() < kCapacity) {
            if (buf_.capacity() < kCapacity) buf_.reserve(kCapacity);
            const std::size_t take = std::min(kCapacity - buf_.size(), bytes.size());
            buf_.insert(buf_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(take));
            bytes = bytes.subspan(take);
        }
        // Full: the oldest bytes, at start_, are overwritten.
        while (!bytes.empty()) {
            const std::size_t run = std::min(kCapacity - start_, bytes.size());
            std::memcpy(buf_.data() + start_, bytes.data(), run);
            start_ = (start_ + run) % kCapacity;
            bytes = bytes.subspan(run);
        }
    }

    std::vector<std::uint8_t> copy() const {
        std::vector<std::uint8_t> out;
        out.reserve(buf_.size());
        out.insert(out.end(), buf_.begin() + static_cast<std::ptrdiff_t>(start_), buf_.end());
        out.insert(out.end(), buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(start_));
        return out;
    }

    std::size_t size() const { return buf_.size(); }

private:
    std::vector<std::uint8_t> buf_;
    std::size_t start_ = 0;  // oldest byte once the buffer is full, else 0
};

}  // namespace qv::pty
