// A toplevel's frame and the monitors, as last asked of the X server.
//
// The hover watch wants both nine times a second, and each answer costs
// several round trips: the frame is a walk up the window tree (XQueryTree,
// XGetGeometry), the monitors' work areas are read from the root window's
// properties on every call. Both change only when the X server says so, so
// each cache listens to the X events that can change what it holds and
// forgets it on any of them. A window manager that moves its frame without
// the synthetic configure event it owes the client is covered too: the
// windows the toplevel sits in are watched themselves.
//
// Whatever is held is also asked again after kGeometryRecheck: GDK throttles
// some of its own reads (whether the window manager supports work areas),
// and an answer that went stale behind such a throttle must not stay so.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <gtk/gtk.h>

#include "platform/shell.h"

namespace qv::platform::gtk {

inline constexpr gint64 kGeometryRecheckUs = 2'000'000;

// The frame extents of one toplevel (gdk_window_get_frame_extents) while it
// is mapped. Main thread only.
class FrameCache {
public:
    // `recheck_us`: how long an answer is held at most.
    explicit FrameCache(GtkWidget* toplevel, gint64 recheck_us = kGeometryRecheckUs);
    ~FrameCache();
    FrameCache(const FrameCache&) = delete;
    FrameCache& operator=(const FrameCache&) = delete;

    // In GDK's (logical) pixels; nothing while the window is unmapped.
    std::optional<GdkRectangle> frame();
    void forget();
    // Bumped by every forget: what was worked out from the frame is stale.
    std::uint64_t generation() const { return generation_; }
    // How often the X server was asked (for tests and measurements).
    std::uint64_t asked() const { return asked_; }

private:
    static GdkFilterReturn on_x_event(GdkXEvent* xevent, GdkEvent*, gpointer data);
    void watch_ancestors();
    void unwatch_ancestors();

    GtkWidget* widget_;
    GdkDisplay* display_;
    gint64 recheck_us_;
    std::optional<GdkRectangle> frame_;
    GdkWindow* asked_of_ = nullptr;  // the GdkWindow the frame was asked for
    int scale_ = 0;                  // and its scale then
    gint64 asked_at_ = 0;
    unsigned long xid_ = 0;
    unsigned long root_ = 0;
    std::vector<unsigned long> ancestors_;  // between the toplevel and the root
    std::uint64_t generation_ = 0;
    std::uint64_t asked_ = 0;
};

// The display's monitors (geometry, work area, scale) in GDK's order. Main
// thread only.
class MonitorCache {
public:
    explicit MonitorCache(GdkDisplay* display, gint64 recheck_us = kGeometryRecheckUs);
    ~MonitorCache();
    MonitorCache(const MonitorCache&) = delete;
    MonitorCache& operator=(const MonitorCache&) = delete;

    const std::vector<Monitor>& monitors();
    // The description of one of the display's monitors.
    std::optional<Monitor> find(GdkMonitor* monitor);
    void forget();
    std::uint64_t generation() const { return generation_; }
    std::uint64_t asked() const { return asked_; }

private:
    void fill();
    static GdkFilterReturn on_x_event(GdkXEvent* xevent, GdkEvent*, gpointer data);
    static void on_changed(gpointer data) { static_cast<MonitorCache*>(data)->forget(); }

    GdkDisplay* display_;
    gint64 recheck_us_;
    bool filled_ = false;
    gint64 asked_at_ = 0;
    std::vector<Monitor> monitors_;
    std::vector<GdkMonitor*> held_;  // referenced while their notify handlers are connected
    std::vector<gulong> held_handlers_;
    std::vector<std::pair<gpointer, gulong>> handlers_;  // on the display and its screen
    unsigned long root_ = 0;
    std::uint64_t generation_ = 0;
    std::uint64_t asked_ = 0;
};

// What the shell reports for a GdkMonitor: physical pixels.
Monitor describe_monitor(GdkMonitor* monitor);

}  // namespace qv::platform::gtk
