#include "platform/gtk/window_geometry.h"

#include <algorithm>

#include <X11/Xlib.h>
#include <gdk/gdkx.h>

namespace qv::platform::gtk {
namespace {

// The root window's property changes (work areas, the current desktop,
// virtual roots, the window manager's arrival) and its own configure events
// (the screen's size) reach this connection. Ours are or-ed into whatever is
// selected already, through GDK so that its own later changes keep them.
void watch_root(GdkDisplay* display) {
    GdkWindow* root = gdk_get_default_root_window();
    if (!root || !GDK_IS_X11_WINDOW(root)) return;
    Display* dpy = GDK_DISPLAY_XDISPLAY(display);
    const ::Window xroot = GDK_WINDOW_XID(root);
    XWindowAttributes before{};
    const long had = XGetWindowAttributes(dpy, xroot, &before) ? before.your_event_mask : 0;
    const auto want = static_cast<GdkEventMask>(gdk_window_get_events(root) | GDK_PROPERTY_CHANGE_MASK |
                                                GDK_STRUCTURE_MASK);
    if (gdk_window_get_events(root) != want) gdk_window_set_events(root, want);
    const long mask = had | PropertyChangeMask | StructureNotifyMask;
    if (mask != had) XSelectInput(dpy, xroot, mask);
}

unsigned long root_xid() {
    GdkWindow* root = gdk_get_default_root_window();
    return root && GDK_IS_X11_WINDOW(root) ? GDK_WINDOW_XID(root) : 0;
}

bool stale(gint64 asked_at, gint64 recheck_us) { return g_get_monotonic_time() - asked_at >= recheck_us; }

}  // namespace

Monitor describe_monitor(GdkMonitor* monitor) {
    Monitor m;
    const int scale = gdk_monitor_get_scale_factor(monitor);
    const char* model = gdk_monitor_get_model(monitor);
    const char* maker = gdk_monitor_get_manufacturer(monitor);
    m.name = model ? model : (maker ? maker : "");
    GdkRectangle frame{}, work{};
    gdk_monitor_get_geometry(monitor, &frame);
    gdk_monitor_get_workarea(monitor, &work);
    m.frame = {frame.x * scale, frame.y * scale, frame.width * scale, frame.height * scale};
    m.work_area = {work.x * scale, work.y * scale, work.width * scale, work.height * scale};
    m.scale = scale;
    return m;
}

// --- The frame ----------------------------------------------------------------

FrameCache::FrameCache(GtkWidget* toplevel, gint64 recheck_us)
    : widget_(toplevel), display_(gtk_widget_get_display(toplevel)), recheck_us_(recheck_us) {
    watch_root(display_);
    root_ = root_xid();
    // Realized already: its events are heard from the start, before the
    // first frame is asked for (the current monitor depends on them too).
    GdkWindow* gdk = gtk_widget_get_window(toplevel);
    if (gdk && GDK_IS_X11_WINDOW(gdk)) xid_ = GDK_WINDOW_XID(gdk);
    gdk_window_add_filter(nullptr, &FrameCache::on_x_event, this);
}

FrameCache::~FrameCache() {
    gdk_window_remove_filter(nullptr, &FrameCache::on_x_event, this);
    unwatch_ancestors();
}

void FrameCache::forget() {
    frame_.reset();
    ++generation_;
}

std::optional<GdkRectangle> FrameCache::frame() {
    GdkWindow* gdk = gtk_widget_get_window(widget_);
    if (!gdk || !gtk_widget_get_mapped(widget_) || !GDK_IS_X11_WINDOW(gdk)) return std::nullopt;
    // A new GdkWindow or scale: the held frame was measured in another one.
    if (frame_ && (gdk != asked_of_ || gdk_window_get_scale_factor(gdk) != scale_ || stale(asked_at_, recheck_us_))) forget();
    if (frame_) return frame_;
    ++asked_;
    asked_of_ = gdk;
    scale_ = gdk_window_get_scale_factor(gdk);
    asked_at_ = g_get_monotonic_time();
    xid_ = GDK_WINDOW_XID(gdk);  // the same unless GTK made the window anew
    // Watched before the frame is read: a change in between is still heard.
    watch_ancestors();
    GdkRectangle frame{};
    gdk_window_get_frame_extents(gdk, &frame);
    frame_ = frame;
    return frame_;
}

// The windows between the toplevel and the root are a window manager's
// (its frame, maybe more): their moves and resizes are the toplevel's
// frame's, whether or not the client is told.
void FrameCache::watch_ancestors() {
    GdkDisplay* display = display_;
    Display* dpy = GDK_DISPLAY_XDISPLAY(display);
    std::vector<unsigned long> found;
    gdk_x11_display_error_trap_push(display);
    ::Window w = xid_;
    for (int depth = 0; depth < 64; ++depth) {
        ::Window root = 0, parent = 0, *children = nullptr;
        unsigned int n = 0;
        if (!XQueryTree(dpy, w, &root, &parent, &children, &n)) break;
        if (children) XFree(children);
        if (parent == 0 || parent == root) break;
        found.push_back(parent);
        w = parent;
    }
    for (unsigned long old : ancestors_)
        if (std::find(found.begin(), found.end(), old) == found.end()) XSelectInput(dpy, old, NoEventMask);
    for (unsigned long a : found)
        if (std::find(ancestors_.begin(), ancestors_.end(), a) == ancestors_.end())
            XSelectInput(dpy, a, StructureNotifyMask);
    gdk_x11_display_error_trap_pop_ignored(display);
    ancestors_ = std::move(found);
}

void FrameCache::unwatch_ancestors() {
    if (ancestors_.empty()) return;
    GdkDisplay* display = display_;
    Display* dpy = GDK_DISPLAY_XDISPLAY(display);
    gdk_x11_display_error_trap_push(display);
    for (unsigned long a : ancestors_) XSelectInput(dpy, a, NoEventMask);
    gdk_x11_display_error_trap_pop_ignored(display);
    ancestors_.clear();
}

GdkFilterReturn FrameCache::on_x_event(GdkXEvent* xevent, GdkEvent*, gpointer data) {
    auto* self = static_cast<FrameCache*>(data);
    const auto* e = static_cast<const XEvent*>(xevent);
    const ::Window w = e->xany.window;
    bool changes = false;
    if (w == self->xid_ && w != 0) {
        // Configured, reparented, mapped, unmapped, destroyed, or one of its
        // properties changed (the frame extents, the window state).
        switch (e->type) {
            case ConfigureNotify:
            case ReparentNotify:
            case MapNotify:
            case UnmapNotify:
            case DestroyNotify:
            case GravityNotify:
            case PropertyNotify:
                changes = true;
                break;
            default:
                break;
        }
    } else if (w == self->root_ && w != 0) {
        // Virtual roots, a new window manager.
        changes = e->type == PropertyNotify;
    } else if (std::find(self->ancestors_.begin(), self->ancestors_.end(), w) != self->ancestors_.end()) {
        // Only structure events are selected on them.
        changes = true;
    }
    if (changes) self->forget();
    return GDK_FILTER_CONTINUE;
}

// --- The monitors ---------------------------------------------------------------

MonitorCache::MonitorCache(GdkDisplay* display, gint64 recheck_us)
    : display_(display), recheck_us_(recheck_us) {
    watch_root(display);
    root_ = root_xid();
    gdk_window_add_filter(nullptr, &MonitorCache::on_x_event, this);
    auto connect = [this](gpointer instance, const char* signal) {
        handlers_.emplace_back(instance, g_signal_connect_swapped(instance, signal, G_CALLBACK(&MonitorCache::on_changed), this));
    };
    connect(display, "monitor-added");
    connect(display, "monitor-removed");
    if (GdkScreen* screen = gdk_display_get_default_screen(display)) {
        connect(screen, "monitors-changed");
        connect(screen, "size-changed");
    }
}

MonitorCache::~MonitorCache() {
    gdk_window_remove_filter(nullptr, &MonitorCache::on_x_event, this);
    for (auto [instance, id] : handlers_) g_signal_handler_disconnect(instance, id);
    forget();
}

void MonitorCache::forget() {
    for (std::size_t i = 0; i < held_.size(); ++i) {
        g_signal_handler_disconnect(held_[i], held_handlers_[i]);
        g_object_unref(held_[i]);
    }
    held_.clear();
    held_handlers_.clear();
    monitors_.clear();
    filled_ = false;
    ++generation_;
}

void MonitorCache::fill() {
    if (filled_ && !stale(asked_at_, recheck_us_)) return;
    if (filled_) forget();
    ++asked_;
    asked_at_ = g_get_monotonic_time();
    const int count = gdk_display_get_n_monitors(display_);
    for (int i = 0; i < count; ++i) {
        GdkMonitor* monitor = gdk_display_get_monitor(display_, i);
        if (!monitor) continue;
        held_.push_back(GDK_MONITOR(g_object_ref(monitor)));
        monitors_.push_back(describe_monitor(monitor));
    }
    // Its geometry, work area or scale told of as changed (connected once all
    // are read: reading one may set what GDK had not read yet).
    for (GdkMonitor* monitor : held_)
        held_handlers_.push_back(
            g_signal_connect_swapped(monitor, "notify", G_CALLBACK(&MonitorCache::on_changed), this));
    filled_ = true;
}

const std::vector<Monitor>& MonitorCache::monitors() {
    fill();
    return monitors_;
}

std::optional<Monitor> MonitorCache::find(GdkMonitor* monitor) {
    fill();
    for (std::size_t i = 0; i < held_.size(); ++i)
        if (held_[i] == monitor) return monitors_[i];
    // Not among those listed (should not happen): asked directly.
    return monitor ? std::optional<Monitor>(describe_monitor(monitor)) : std::nullopt;
}

GdkFilterReturn MonitorCache::on_x_event(GdkXEvent* xevent, GdkEvent*, gpointer data) {
    auto* self = static_cast<MonitorCache*>(data);
    const auto* e = static_cast<const XEvent*>(xevent);
    // The work areas and the current desktop are root window properties; a
    // configure of the root is a new screen size.
    if (self->filled_ && self->root_ != 0 && e->xany.window == self->root_ &&
        (e->type == PropertyNotify || e->type == ConfigureNotify)) {
        self->forget();
    }
    return GDK_FILTER_CONTINUE;
}

}  // namespace qv::platform::gtk
