#include "updater/update_watch.h"

#include <chrono>

#include "updater/updater.h"

namespace qv::updater {

void maybe_check(Updater& u) {
    const auto now = u.runtime.now();
    {
        std::lock_guard lock(u.last_check_mutex);
        auto& last = u.last_check;
        if (last && std::chrono::duration_cast<std::chrono::seconds>(now - *last).count() <= 59) return;
        // Recorded even when a staged update makes the check itself unnecessary.
        last = now;
    }
    u.outlet.emit("popover-shown", "null");
    check_on_open(u);
}

void start_update_watch(Updater& u) {
    u.runtime.start_watch([&u] { maybe_check(u); });
}

}  // namespace qv::updater
