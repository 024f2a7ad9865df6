#pragma once
// Whether a page whose web process died is loaded again. A page that takes
// its web process down as soon as it loads would otherwise be reloaded for
// ever, so reloads in a row are capped; but a panel that runs for weeks may
// lose its web process now and then (the out-of-memory killer, a driver
// fault), and each of those must still bring the page back. A page that has
// stayed up for a while since its last reload starts the count afresh.
#include <chrono>

namespace qv::platform::gtk {

class CrashReloads {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr int kMaxInARow = 5;
    static constexpr std::chrono::seconds kSettled{60};

    // Called for each death of the web process; true: load the page again.
    bool allow(Clock::time_point now) {
        if (count_ > 0 && now - last_ >= kSettled) count_ = 0;
        if (count_ >= kMaxInARow) return false;
        ++count_;
        last_ = now;
        return true;
    }

private:
    int count_ = 0;
    Clock::time_point last_{};
};

}  // namespace qv::platform::gtk
