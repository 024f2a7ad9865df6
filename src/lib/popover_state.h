// The panel's shared state. Each field has a lock of its own and no
// operation holds two of them; the drag flag is a plain atomic.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

namespace qv {

struct PopoverState {
    // When the update throttle last let a check through.
    std::mutex last_check_mutex;
    std::optional<std::chrono::steady_clock::time_point> last_check;

    // The one-time workspace-switching prompt was started in this run.
    std::mutex space_prompt_mutex;
    bool space_prompt_shown = false;

    // Rail rows whose hover expands the collapsed panel; replaced whole.
    std::mutex expand_rows_mutex;
    std::vector<std::int32_t> expand_rows;

    // The user is dragging the rail's grip; the hover watch rests meanwhile.
    std::atomic<bool> dragging{false};

    std::vector<std::int32_t> copy_expand_rows() {
        std::lock_guard lock(expand_rows_mutex);
        return expand_rows;
    }
    void set_expand_rows(std::vector<std::int32_t> rows) {
        std::lock_guard lock(expand_rows_mutex);
        expand_rows = std::move(rows);
    }
};

}  // namespace qv
