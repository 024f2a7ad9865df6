/*
 * Turns cursor samples into panel behaviour. A background thread posts ticks to the shell; each
 * reads window and cursor, reports the position, then takes the collapsed or the open branch.
 * HoverCells carries the counters and the opening point from tick to tick, so that expanding,
 * collapsing and changing monitor need the cursor to stay for several ticks. The page is told by
 * events; only the monitor change moves the window directly.
 */
#include "app/hover.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/json_decode.h"
#include "core/thread.h"
#include "app/placement.h"

namespace qv::app {
namespace {

// The exchange stores the new index and yields the old one, so the page hears of changes only.
void set_hover(App& app, HoverCells& cells, std::int32_t index) {
    if (cells.hover_index.exchange(index) != index)
        app.shell.emit("qv-rail-hover", json_decode::dump(nlohmann::ordered_json{{"index", index}}));
}

// Rows start below the grip: 54 gives row 0, 81.9 still 0, 82 gives 1. Just above, 53 would give
// -1, which equals kHoverNone, so callers test against kGripEnd first.
std::int32_t row_at(double ly) { return trunc_i32(std::floor((ly - kGripEnd) / kRowHeight)); }

// Zones of the open panel besides the hover indexes: outside the panel, and
// in the rail's column above it.
constexpr std::int32_t kZoneOutside = -100;
// Both values lie apart from the hover indexes (-1 to -3) and from the rows, which count from 0,
// so zones can be compared as plain numbers.
constexpr std::int32_t kZoneAbove = -101;

bool contains(const std::vector<std::int32_t>& rows, std::int32_t row) {
    return std::find(rows.begin(), rows.end(), row) != rows.end();
}

void follow_cursor(App& app, HoverCells& cells, double s, platform::PointI pos, platform::SizeI size,
                   platform::PointF cursor, bool collapsed) {
    auto current = app.shell.current_monitor(kMainWindow);
    auto target = monitor_at(app, cursor.x, cursor.y);
    if (!current || !target) return;
    // Monitors are told apart by the origin of their frames.
    if (current->frame.x == target->frame.x && current->frame.y == target->frame.y) {
        cells.follow_count = 0;
        return;
    }
    // Eight ticks of 110 ms are about 0.9 s. An open panel counts too but stays put, so once
    // collapsed it may move on the next tick.
    const std::int32_t count = cells.follow_count.fetch_add(1) + 1;
    if (!collapsed || count < kFollowTicks) return;
    cells.follow_count = 0;
    const auto& wa = target->work_area;
    const double ts = target->scale;
    // Sizes go from this monitor's pixels to logical ones, then to the target's: 64 pixels at
    // scale 2 are 32 at scale 1, giving x = 1888 on a work area from 0 to 1920.
    const std::int32_t x = add_i32(add_i32(wa.x, wa.width), -trunc_i32(size.width / s * ts));
    // For a panel taller than the work area this falls back to the top edge, as std::clamp needs
    // its lower bound not above its upper one.
    const std::int32_t lowest = std::max(wa.y, add_i32(add_i32(wa.y, wa.height), -trunc_i32(size.height / s * ts)));
    const std::int32_t below = trunc_i32((pos.y - current->work_area.y) / s * ts);
    const std::int32_t y = std::clamp(add_i32(wa.y, below), wa.y, lowest);
    app.shell.set_outer_position(kMainWindow, {x, y});
}

}  // namespace

void hover_tick(App& app, HoverCells& cells) {
    auto& shell = app.shell;
    if (!shell.has_window(kMainWindow)) return;
    if (app.popover.dragging.load(std::memory_order_relaxed)) return;

    auto pos = shell.outer_position(kMainWindow);
    auto size = shell.outer_size(kMainWindow);
    auto cursor = shell.cursor_position();
    if (!pos || !size || !cursor) return;
    double s = shell.scale_factor(kMainWindow).value_or(1.0);
    // Written as a negation so that NaN is caught along with zero and negative scales, before the
    // divisions below.
    if (!(s > 0) || !std::isfinite(s)) s = 1.0;

    const double cx = cursor->x, cy = cursor->y;
    const double px = pos->x, py = pos->y;
    const double lx = (cx - px) / s, ly = (cy - py) / s;
    // Only a change is news to the page: an unchanged position would wake
    // the web process nine times a second for nothing.
    const std::uint64_t page = app.page_loads.load();
    // A new page load gets the position even if the cursor has not moved.
    if (cells.cursor_sent != std::pair{lx, ly} || cells.cursor_sent_to != page) {
        cells.cursor_sent = std::pair{lx, ly};
        cells.cursor_sent_to = page;
        shell.emit("qv-cursor", json_decode::dump(nlohmann::ordered_json{{"x", lx}, {"y", ly}}));
    }

    const double right = px + size->width;
    const bool inside = px <= cx && cx < right && py <= cy && cy < py + size->height;
    // Tests the column only, not the height, so it also holds above and below the panel.
    const bool strip = right - kRailStripWidth * s <= cx && cx < right;
    const bool top = py <= cy && cy < py + kTopSlotEnd * s;
    const bool grip = py + kTopSlotEnd * s <= cy && cy < py + kGripEnd * s;
    // At scale 2 the limit is 480 physical pixels, so a panel 400 wide counts as collapsed.
    const bool collapsed = size->width < kCollapsedBelow * s;

    const auto rows = app.popover.copy_expand_rows();

    if (inside) {
        cells.follow_count = 0;
    } else {
        follow_cursor(app, cells, s, *pos, *size, *cursor, collapsed);
    }

    if (collapsed) {
        const bool on_rows = strip && ly >= kGripEnd;
        const std::int32_t row = on_rows ? row_at(ly) : kHoverNone;
        const bool listed = on_rows && contains(rows, row);
        if (strip && grip) {
            cells.expand_count = 0;
            set_hover(app, cells, kHoverGrip);
        } else if ((strip && top) || listed) {
            const std::int32_t i = listed ? row : kHoverTopSlot;
            set_hover(app, cells, i);
            const std::int32_t count = cells.expand_count.fetch_add(1) + 1;
            // The second tick in a row on an opening zone expands the panel; moving between such
            // zones keeps the count. The event repeats while the panel is still narrow, but focus
            // is taken once.
            if (count >= 2) {
                cells.opened_at = *cursor;
                // Left empty so that the first tick with the panel open takes the zone where the
                // panel then lies.
                cells.opened_zone.reset();
                shell.emit("qv-expand", json_decode::dump(nlohmann::ordered_json{{"index", i}}));
                if (count == 2) shell.set_focus(kMainWindow);
                if (app.update_throttle) app.update_throttle(app);
            }
        } else {
            cells.expand_count = 0;
            cells.opened_at.reset();
            cells.opened_zone.reset();
            set_hover(app, cells, row);
        }
        return;
    }

    // The cursor rests where it opened the panel: nothing changes until it
    // moves (the panel may have moved under it, and closing would put the
    // opening row back under it: a loop). Once it moves, it is still the
    // panel that put it where it is until it leaves that zone: a nudge on
    // the row that moved under it neither opens that row nor closes the panel.
    if (cells.opened_at) {
        std::int32_t zone = kZoneOutside;
        if (strip && top) {
            zone = kHoverTopSlot;
        } else if (strip && grip) {
            zone = kHoverGrip;
        } else if (!strip) {
            zone = inside ? kHoverNone : kZoneOutside;
        } else {
            zone = ly < kGripEnd ? kZoneAbove : row_at(ly);
        }
        const bool resting = cells.opened_at->x == cx && cells.opened_at->y == cy;
        // The zone is taken anew while the cursor rests, or when the panel's top has changed since
        // it was taken.
        if (resting || (cells.opened_zone && cells.opened_top != py)) {
            cells.opened_zone = zone;
            cells.opened_top = py;
        }
        // An empty opened_zone equals no zone, so a cursor that moved before one was taken falls
        // through to the ordinary rules.
        if (resting || cells.opened_zone == zone) {
            cells.expand_count = 0;
            return;
        }
        cells.opened_at.reset();
        cells.opened_zone.reset();
    }
    // Opened from the tray: the pointer is elsewhere until it comes in.
    if (app.popover.held_open.load(std::memory_order_relaxed)) {
        if (!inside) {
            cells.expand_count = 0;
            return;
        }
        // Once the pointer has come in, leaving closes the panel as usual.
        app.popover.held_open.store(false, std::memory_order_relaxed);
    }

    if (strip && top) {
        cells.expand_count = 0;
        set_hover(app, cells, kHoverTopSlot);
    } else if (strip && grip) {
        cells.expand_count = 0;
        set_hover(app, cells, kHoverGrip);
    } else if (!strip) {
        cells.expand_count = 0;
        set_hover(app, cells, kHoverNone);
        if (!inside) shell.emit("qv-collapse");
    } else if (ly < kGripEnd) {
        // In the rail's column but above the panel.
        cells.expand_count = 0;
        shell.emit("qv-collapse");
    } else {
        const std::int32_t row = row_at(ly);
        set_hover(app, cells, row);
        // A listed row keeps the panel open; any other must be under the cursor for two ticks in a
        // row, so merely crossing one does not close it.
        if (contains(rows, row)) {
            cells.expand_count = 0;
        } else if (cells.expand_count.fetch_add(1) + 1 > 1) {
            cells.expand_count = 0;
            shell.emit("qv-collapse");
        }
    }
}

std::shared_ptr<HoverCells> start_hover_watch(App& app) {
    auto cells = std::make_shared<HoverCells>();
    app.hover_watch = core::start_jthread([&app, cells](std::stop_token stop) {
        std::mutex mutex;
        std::condition_variable_any wake;
        std::unique_lock lock(mutex);
        for (;;) {
            // Nothing notifies this condition: it serves as a sleep that a stop request ends at
            // once, and the false predicate keeps stray wakeups from shortening it.
            wake.wait_for(lock, stop, kHoverInterval, [] { return false; });
            if (stop.stop_requested()) return;
            // The posted tick shares ownership of the cells, so they outlast the thread if it ends
            // first.
            app.shell.post([&app, cells] { hover_tick(app, *cells); });
        }
    });
    return cells;
}

}  // namespace qv::app
