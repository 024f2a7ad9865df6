/*
 * Limits update checks to one a minute, whether the panel was shown or the periodic watch fired:
 * both go through maybe_check and share last_check.
 */
#include "lib/update_watch.h"

#include <chrono>

#include "updater/updater.h"

namespace qv {

void maybe_check(App& app) {
    const auto now = app.updates.now();
    {
        std::lock_guard lock(app.popover.last_check_mutex);
        auto& last = app.popover.last_check;
        // Whole seconds, rounded down: 59.9 s counts as 59 and returns, 60 s passes.
        if (last && std::chrono::duration_cast<std::chrono::seconds>(now - *last).count() <= 59) return;
        // Recorded even when a staged update makes the check itself unnecessary.
        last = now;
    }
    app.shell.emit("popover-shown", "null");
    updater::check_on_open(app);
}

void start_update_watch(App& app) {
    app.update_throttle = [](App& a) { maybe_check(a); };
    app.updates.start_watch([&app] { maybe_check(app); });
}

}  // namespace qv
