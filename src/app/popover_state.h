// The panel's shared state. Each field has a lock of its own and no
// operation holds two of them; the drag flag is a plain atomic. (When the
// update throttle last let a check through is the updater's own state.)
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

namespace qv::app {

struct PopoverState {
    // The one-time workspace-switching prompt was started in this run.
    std::mutex space_prompt_mutex;
    bool space_prompt_shown = false;

    // Rail rows whose hover expands the collapsed panel; replaced whole.
    std::mutex expand_rows_mutex;
    std::vector<std::int32_t> expand_rows;

    // The user is dragging the rail's grip; the hover watch rests meanwhile.
    std::atomic<bool> dragging{false};

    // The panel was opened from elsewhere (the tray) with the keyboard: the
    // pointer is away from it, so the hover watch leaves it open until the
    // pointer has been inside it (or the panel loses the keyboard).
    std::atomic<bool> held_open{false};

    std::vector<std::int32_t> copy_expand_rows() {
        std::lock_guard lock(expand_rows_mutex);
        return expand_rows;
    }
    void set_expand_rows(std::vector<std::int32_t> rows) {
        std::lock_guard lock(expand_rows_mutex);
        expand_rows = std::move(rows);
    }
};

}  // namespace qv::app
