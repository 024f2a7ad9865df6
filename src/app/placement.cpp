#include "app/placement.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "app/hover.h"
#include "core/json_decode.h"

namespace qv::app {

std::int32_t trunc_i32(double v) {
    if (std::isnan(v)) return 0;
    constexpr double lo = std::numeric_limits<std::int32_t>::min();
    constexpr double hi = std::numeric_limits<std::int32_t>::max();
    if (v <= lo) return std::numeric_limits<std::int32_t>::min();
    if (v >= hi) return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(std::trunc(v));
}

std::int32_t add_i32(std::int32_t a, std::int32_t b) {
    const std::int64_t s = static_cast<std::int64_t>(a) + b;
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(s, std::numeric_limits<std::int32_t>::min(),
                                                               std::numeric_limits<std::int32_t>::max()));
}

std::optional<BoundsRequest> decode_bounds_request(std::string_view payload) {
    auto value = json_decode::parse_strict(payload);
    if (!value) return std::nullopt;
    BoundsRequest r;
    json_decode::Fields f(*value);
    f.required("w", r.w).required("h", r.h).optional("offset", r.offset);
    if (!f.ok()) return std::nullopt;
    // JSON cannot spell infinity, but an overflowing literal (1e999) decodes
    // to it; such a request is as malformed as a text width.
    if (!std::isfinite(r.w) || !std::isfinite(r.h) || (r.offset && !std::isfinite(*r.offset)))
        return std::nullopt;
    return r;
}

std::optional<PanelFrame> apply_panel_bounds(App& app, double w, double h, double offset) {
    auto& shell = app.shell;
    if (!shell.has_window(kMainWindow)) return std::nullopt;
    shell.set_inner_size(kMainWindow, w, h);
    auto monitor = shell.current_monitor(kMainWindow);
    if (!monitor) return std::nullopt;
    const auto& wa = monitor->work_area;
    const double s = monitor->scale;
    const std::int32_t right = add_i32(wa.x, wa.width);
    const std::int32_t x = std::max(wa.x, add_i32(right, -trunc_i32(w * s)));
    const std::int32_t bottom = std::max(wa.y, add_i32(add_i32(wa.y, wa.height), -trunc_i32(h * s)));
    const std::int32_t top = add_i32(wa.y, trunc_i32(offset * s));
    const std::int32_t y = top < wa.y ? wa.y : std::min(top, bottom);
    shell.set_outer_position(kMainWindow, {x, y});
    const double per = s > 0 && std::isfinite(s) ? s : 1.0;
    return PanelFrame{x / per, y / per, w, h};
}

std::optional<platform::Monitor> monitor_at(App& app, double x, double y) {
    auto monitors = app.shell.available_monitors();
    if (!monitors) return std::nullopt;
    for (const auto& m : *monitors) {
        const auto& f = m.frame;
        if (f.x <= x && x < static_cast<double>(f.x) + f.width && f.y <= y &&
            y < static_cast<double>(f.y) + f.height)
            return m;
    }
    return std::nullopt;
}

void show_popover(App& app, bool no_focus) {
    // Opened with the keyboard from away from the panel: not closed by the
    // pointer until it has been inside (the hover watch), or by focus loss.
    if (!no_focus) app.popover.held_open.store(true, std::memory_order_relaxed);
    app.shell.emit("qv-expand");
    if (!no_focus && app.shell.has_window(kMainWindow)) app.shell.set_focus(kMainWindow);
    if (app.update_throttle) app.update_throttle(app);
}

std::vector<std::int32_t> parse_expand_rows(std::string_view payload) {
    std::vector<std::int32_t> rows;
    auto value = json_decode::parse_strict(payload);
    if (!value || !value->is_object()) return rows;
    // Narrowing keeps the low 32 bits, as a cast of the 64-bit value would.
    auto narrow = [](std::int64_t v) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(v)); };
    auto as_i64 = [](const nlohmann::json& v) -> std::optional<std::int64_t> {
        std::int64_t out = 0;
        if (!json_decode::decode_value(v, out)) return std::nullopt;
        return out;
    };
    if (auto it = value->find("indices"); it != value->end() && it->is_array()) {
        for (const auto& e : *it) {
            auto v = as_i64(e);
            if (!v) continue;
            const std::int32_t n = narrow(*v);
            if (n >= 0) rows.push_back(n);
        }
        return rows;
    }
    if (auto it = value->find("index"); it != value->end()) {
        auto v = as_i64(*it);
        if (v && *v >= 0) rows.push_back(narrow(*v));
    }
    return rows;
}

void on_set_panel_bounds(App& app, const std::string& payload) {
    auto request = decode_bounds_request(payload);
    if (!request) return;
    const double w = std::clamp(request->w, 1.0, kMaxPanelSize);
    const double h = std::clamp(request->h, 1.0, kMaxPanelSize);
    // Offsets far beyond any screen are cut to the same bound; the placement
    // pushes the panel back inside the work area anyway.
    const double offset = std::clamp(request->offset.value_or(kDefaultOffset), -kMaxPanelSize, kMaxPanelSize);
    app.shell.post([&app, w, h, offset] {
        const auto frame = apply_panel_bounds(app, w, h, offset);
        // A collapsed panel takes no keys, and a web view that holds the
        // focus keeps WebKit refreshing with the display while it idles.
        // Opening the panel focuses it again (the hover watch, the tray, or
        // the click on the rail that opened it).
        if (w < kCollapsedBelow) app.shell.release_content_focus(kMainWindow);
        // The page learns where each of its sizes sits on the screen: a
        // click that WebKit hands over only after the panel changed size
        // carries window coordinates meant for the old one, and the page
        // tells it by this.
        if (frame) {
            app.shell.emit("qv-panel-bounds-applied",
                           json_decode::dump(nlohmann::ordered_json{
                               {"x", frame->x}, {"y", frame->y}, {"w", frame->w}, {"h", frame->h}}));
        } else {
            app.shell.emit("qv-panel-bounds-applied");
        }
    });
}

std::optional<std::vector<platform::ShapeRect>> decode_panel_shape(std::string_view payload) {
    // A page draws a handful of areas; anything beyond this is not a shape.
    constexpr std::size_t kMaxRects = 32;
    auto value = json_decode::parse_strict(payload);
    if (!value || !value->is_object()) return std::nullopt;
    auto it = value->find("rects");
    if (it == value->end() || !it->is_array() || it->size() > kMaxRects) return std::nullopt;
    std::vector<platform::ShapeRect> rects;
    for (const auto& e : *it) {
        if (!e.is_object()) return std::nullopt;
        double x = 0, y = 0, w = 0, h = 0;
        std::optional<double> rl, rr;
        json_decode::Fields f(e);
        f.required("x", x).required("y", y).required("w", w).required("h", h).optional("rl", rl).optional("rr", rr);
        if (!f.ok()) return std::nullopt;
        const double left = rl.value_or(0), right = rr.value_or(0);
        for (double v : {x, y, w, h, left, right})
            if (!std::isfinite(v) || std::fabs(v) > kMaxPanelSize) return std::nullopt;
        if (w <= 0 || h <= 0 || left < 0 || right < 0) return std::nullopt;
        rects.push_back({trunc_i32(std::floor(x)), trunc_i32(std::floor(y)), trunc_i32(std::ceil(w)),
                         trunc_i32(std::ceil(h)), trunc_i32(left), trunc_i32(right)});
    }
    return rects;
}

void on_panel_shape(App& app, const std::string& payload) {
    auto rects = decode_panel_shape(payload);
    if (!rects) return;
    app.shell.post([&app, rects = std::move(*rects)]() mutable {
        if (app.shell.has_window(kMainWindow)) app.shell.set_drawn_area(kMainWindow, std::move(rects));
    });
}

void on_rail_expand_row(App& app, const std::string& payload) {
    app.popover.set_expand_rows(parse_expand_rows(payload));
}

void on_rail_drag_start(App& app) { app.popover.dragging.store(true, std::memory_order_relaxed); }
void on_rail_drag_end(App& app) { app.popover.dragging.store(false, std::memory_order_relaxed); }

void attach_focus_loss(App& app) {
    app.shell.on_focus_changed(kMainWindow, [&app](bool focused) {
        if (focused) return;
        app.popover.held_open.store(false, std::memory_order_relaxed);
        app.shell.emit("qv-collapse");
    });
}

}  // namespace qv::app
