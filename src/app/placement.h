// Panel placement: the panel hugs the right edge of its monitor's work area,
// `offset` logical pixels below the work area's top, pushed up so it ends at
// the work area's bottom but never above its top.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/app.h"

namespace qv::app {

// Window sizes beyond this are nonsense from the page; GTK would assert.
inline constexpr double kMaxPanelSize = 16384.0;
inline constexpr double kDefaultOffset = 64.0;

// Rounds toward zero into a 32-bit integer, saturating (NaN gives 0), so no
// page value can reach an undefined float-to-int conversion.
std::int32_t trunc_i32(double v);
// A 32-bit sum that saturates instead of wrapping.
std::int32_t add_i32(std::int32_t a, std::int32_t b);

struct BoundsRequest {
    double w = 0;
    double h = 0;
    std::optional<double> offset;
};

// Decodes a "set-panel-bounds" payload; nothing for malformed or non-finite
// values.
std::optional<BoundsRequest> decode_bounds_request(std::string_view payload);

// Where the panel was put, in logical pixels of its monitor.
struct PanelFrame {
    double x = 0, y = 0, w = 0, h = 0;
};

// Main thread only. Nothing when there is no window or no monitor to place
// it on.
std::optional<PanelFrame> apply_panel_bounds(App& app, double w, double h, double offset);
std::optional<platform::Monitor> monitor_at(App& app, double x, double y);
void show_popover(App& app, bool no_focus);

// "rail-expand-row": the new list of expanding rows (empty for anything that
// does not parse).
std::vector<std::int32_t> parse_expand_rows(std::string_view payload);

// "panel-shape": the rectangles the page draws, or nothing for a payload
// that does not parse (or holds a rectangle that makes no sense).
std::optional<std::vector<platform::ShapeRect>> decode_panel_shape(std::string_view payload);

// Listeners of the panel: "set-panel-bounds", "panel-shape", "rail-expand-row",
// "rail-drag-start", "rail-drag-end" and the back end's own "update-ready".
void on_set_panel_bounds(App& app, const std::string& payload);
void on_rail_expand_row(App& app, const std::string& payload);
void on_panel_shape(App& app, const std::string& payload);
void on_rail_drag_start(App& app);
void on_rail_drag_end(App& app);

// Emits "qv-collapse" whenever window "main" loses focus.
void attach_focus_loss(App& app);

}  // namespace qv::app
