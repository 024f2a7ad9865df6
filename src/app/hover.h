// The hover watch: every 110 ms one tick on the main thread compares the
// cursor with the panel, tells the page where the cursor is and which rail
// zone it is over, expands or collapses the panel, and moves the collapsed
// panel to the monitor the cursor stays on.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "app/app.h"

namespace qv::app {

inline constexpr std::chrono::milliseconds kHoverInterval{110};

// Rail geometry in logical pixels from the panel's top and right edges; the
// page lays its rail out by the same numbers.
inline constexpr double kRailStripWidth = 32;
inline constexpr double kTopSlotEnd = 40;
inline constexpr double kGripEnd = 54;
inline constexpr double kRowHeight = 28;
inline constexpr double kCollapsedBelow = 240;  // narrower than this is collapsed
inline constexpr int kFollowTicks = 8;

inline constexpr std::int32_t kHoverNone = -1;
inline constexpr std::int32_t kHoverTopSlot = -2;
inline constexpr std::int32_t kHoverGrip = -3;

struct HoverCells {
    std::atomic<std::int32_t> hover_index{kHoverNone};
    std::atomic<std::int32_t> follow_count{0};
    std::atomic<std::int32_t> expand_count{0};
    // Where the cursor rested when a tick opened the panel (main thread
    // only). Opening can move the panel (pushed up to fit the screen), so the
    // resting cursor may no longer be over the row that opened it; while it
    // stays at this point the panel is left open.
    std::optional<platform::PointF> opened_at;
    // The zone of the open panel (a hover index, or one of the kZone values
    // of hover.cpp) under that resting cursor, as the panel lies now. The
    // panel's own move put it there, not the person: moves that stay inside
    // it change nothing either; the row that opened the panel stays the
    // hovered one until the cursor reaches another zone.
    std::optional<std::int32_t> opened_zone;
    // The panel's top (physical pixels) when that zone was taken: a panel
    // that moves again while the cursor is nudged takes the zone anew.
    double opened_top = 0;
    // The position last sent in "qv-cursor" (logical, relative to the
    // panel) and the page load it went to. Only the tick reads and writes
    // them, on the main thread.
    std::optional<std::pair<double, double>> cursor_sent;
    std::uint64_t cursor_sent_to = 0;
};

// One pass of the watch. Main thread only.
void hover_tick(App& app, HoverCells& cells);

// Creates the cells and starts the watch thread (held by the App), which
// only sleeps and posts ticks until the App goes.
std::shared_ptr<HoverCells> start_hover_watch(App& app);

}  // namespace qv::app
