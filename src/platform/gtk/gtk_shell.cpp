#include "platform/gtk/gtk_shell.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include <gdk/gdkx.h>
#include <X11/extensions/shape.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "build_config.h"
#include "platform/gtk/bridge.h"
#include "platform/gtk/crash_reloads.h"
#include "platform/gtk/desktop.h"
#include "platform/gtk/embedded_scheme.h"
#include "platform/gtk/folder_dialog.h"
#include "platform/gtk/gl_probe.h"
#include "platform/gtk/tray.h"
#include "platform/gtk/window_geometry.h"

namespace qv::platform {
namespace {

using gtk::Bridge;
using gtk::CrashReloads;

// The longest a move waits for the window manager to confirm a resize.
constexpr guint kResizeConfirmMs = 300;
// How long after a context menu closes the keyboard focus is looked at again.
constexpr guint kMenuFocusSettleMs = 150;

bool make_private_dir(const std::string& path, std::string* error) {
    if (g_mkdir_with_parents(path.c_str(), 0700) != 0) {
        *error = "cannot create " + path + ": " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        *error = path + " is not a folder";
        return false;
    }
    return true;
}

// "scheme://host[:port]" of an absolute URL, or "" when it has none.
std::string origin_of(std::string_view url) {
    const std::string text(url);
    GUri* uri = g_uri_parse(text.c_str(), G_URI_FLAGS_ENCODED, nullptr);
    if (!uri) return "";
    std::string origin;
    const char* host = g_uri_get_host(uri);
    if (host && *host) {
        origin = g_uri_get_scheme(uri);
        origin += "://";
        origin += host;
        if (g_uri_get_port(uri) != -1) origin += ":" + std::to_string(g_uri_get_port(uri));
    }
    g_uri_unref(uri);
    return origin;
}

bool is_absolute_url(std::string_view url) {
    const std::string text(url);
    return g_uri_is_valid(text.c_str(), G_URI_FLAGS_NONE, nullptr);
}

// Schemes whose documents are made in the page itself (an iframe's srcdoc, a
// blob or data document). They never leave the machine, so sub-frames may use
// them; a top-level one is checked again when its response arrives or, having
// none (about:blank), when it commits.
bool is_inline_scheme(std::string_view url) {
    return url.rfind("about:", 0) == 0 || url.rfind("data:", 0) == 0 || url.rfind("blob:", 0) == 0;
}

class GtkShell;

struct Window {
    GtkShell* shell = nullptr;
    std::string label;
    std::string url;     // the URL the window was created with
    std::string origin;  // and its origin
    int restores = 0;    // top-level loads of an inline document undone in a row
    GtkWidget* widget = nullptr;
    WebKitWebView* view = nullptr;
    bool resizable = true;
    bool above = false;  // kept above other windows
    CrashReloads reloads;  // whether a page whose web process died is loaded again
    // A window manager may carry out a resize and a move in either order,
    // and clamps a move against the size it knows at the time. So a move
    // asked for while a resize is on its way waits until the window manager
    // has confirmed the new size (or a short while has passed).
    std::optional<std::pair<int, int>> pending_size;  // logical, asked for and not yet confirmed
    std::optional<std::pair<int, int>> pending_move;  // logical, to apply once it is
    guint pending_timeout = 0;
    bool transparent = false;
    bool alpha = false;  // has a visual with an alpha channel
    // The page's context menu is open: the menu has the keyboard and the
    // pointer, and the window has not been left for all that.
    bool menu_open = false;
    std::vector<ShapeRect> drawn;  // what the page draws (logical pixels)
    // Its frame and the monitor it is on, asked of the X server only when
    // an X event may have changed them (see window_geometry.h).
    std::unique_ptr<gtk::FrameCache> place;
    std::optional<Monitor> monitor;
    std::uint64_t monitor_frame_generation = 0;
    std::uint64_t monitor_list_generation = 0;
};

// One rectangle with its left and right corners rounded, as X rectangles:
// one a row where the corners curve, one for the straight middle.
void add_rounded(std::vector<XRectangle>& out, const ShapeRect& r) {
    auto clip16 = [](long v) { return static_cast<short>(std::clamp<long>(v, SHRT_MIN, SHRT_MAX)); };
    auto add = [&](long x, long y, long w, long h) {
        if (w <= 0 || h <= 0) return;
        out.push_back({clip16(x), clip16(y), static_cast<unsigned short>(std::min<long>(w, USHRT_MAX)),
                       static_cast<unsigned short>(std::min<long>(h, USHRT_MAX))});
    };
    const int limit = std::min(r.width / 2, r.height / 2);
    const int rl = std::clamp(r.left_radius, 0, limit);
    const int rr = std::clamp(r.right_radius, 0, limit);
    const int curved = std::max(rl, rr);
    // How far a row `d` pixels from the top or bottom edge is inset by a
    // corner of radius `rad` (the circle's width at the row's middle).
    auto inset = [](int rad, int d) {
        if (d >= rad) return 0;
        const double dy = rad - d - 0.5;
        return static_cast<int>(std::lround(rad - std::sqrt(std::max(0.0, double(rad) * rad - dy * dy))));
    };
    for (int d = 0; d < curved; ++d) {
        const int left = inset(rl, d), right = inset(rr, d);
        add(long{r.x} + left, long{r.y} + d, long{r.width} - left - right, 1);
        add(long{r.x} + left, long{r.y} + r.height - 1 - d, long{r.width} - left - right, 1);
    }
    add(r.x, long{r.y} + curved, r.width, long{r.height} - 2 * curved);
}

class GtkShell final : public Shell {
public:
    GtkShell(GtkShellOptions options, std::string data_dir)
        : options_(std::move(options)), data_dir_(std::move(data_dir)), bridge_(Bridge::create()),
          main_thread_(std::this_thread::get_id()) {
        create_context();
    }

    ~GtkShell() override {
        bridge_->stop();
        if (composited_handler_) g_signal_handler_disconnect(gdk_screen_get_default(), composited_handler_);
        for (auto& [label, window] : windows_) {
            if (window->pending_timeout) g_source_remove(window->pending_timeout);
            window->place.reset();
            if (window->widget) gtk_widget_destroy(window->widget);
        }
        if (context_) g_object_unref(context_);
    }

    // --- Bridge ---------------------------------------------------------------
    void emit(std::string_view event, std::string payload_json) override {
        bridge_->emit(event, std::move(payload_json));
    }
    void emit_tracked(std::string_view event, std::string payload_json, std::function<void()> taken) override {
        bridge_->emit_tracked(event, std::move(payload_json), std::move(taken));
    }
    void emit_built(std::string_view event, BuiltJson payload, std::function<void()> taken) override {
        bridge_->emit_built(event, std::move(payload), std::move(taken));
    }
    void emit_stream(std::string_view event, std::string_view stream, BuiltJson payload,
                     std::function<void()> taken) override {
        bridge_->emit_stream(event, stream, std::move(payload), std::move(taken));
    }
    void listen(std::string_view event, Listener listener) override {
        bridge_->listen(event, std::move(listener));
    }
    void set_command_handler(CommandHandler handler) override {
        bridge_->set_command_handler(std::move(handler));
    }
    void set_gate(Gate gate) override { bridge_->set_gate(std::move(gate)); }
    void post(std::function<void()> fn) override {
        if (fn) bridge_->post(std::move(fn));
    }
    // Any thread: the opener runs as a program of its own, never waited for.
    bool open(std::string_view target) override { return core::open_with_desktop(target); }

    // --- Windows ----------------------------------------------------------------
    bool create_window(const WindowSpec& spec, std::string* error) override;
    bool has_window(std::string_view label) override {
        return on_main_thread("has_window") && find(label) != nullptr;
    }

    bool set_inner_size(std::string_view label, double width, double height) override {
        if (!on_main_thread()) return forward([=, this, l = std::string(label)] { set_inner_size(l, width, height); });
        Window* w = find(label);
        if (!w || !std::isfinite(width) || !std::isfinite(height) || width < 1 || height < 1 ||
            width > 100000 || height > 100000) {
            return false;
        }
        const int lw = static_cast<int>(std::lround(width));
        const int lh = static_cast<int>(std::lround(height));
        int cw = 0, ch = 0;
        gtk_window_get_size(GTK_WINDOW(w->widget), &cw, &ch);
        if (!w->resizable) fix_size(GTK_WINDOW(w->widget), lw, lh);
        forget_place(w);
        gtk_window_resize(GTK_WINDOW(w->widget), lw, lh);
        // Without a window manager the X server applies GTK's one request for
        // size and position as it is; nothing needs to wait.
        if (gtk_widget_get_mapped(w->widget) && (cw != lw || ch != lh) && window_managed(w->widget)) {
            w->pending_size = std::pair{lw, lh};
            arm_pending_timeout(w);
        }
        return true;
    }

    bool set_outer_position(std::string_view label, PointI position) override {
        if (!on_main_thread()) return forward([=, this, l = std::string(label)] { set_outer_position(l, position); });
        Window* w = find(label);
        if (!w) return false;
        const double scale = gtk_widget_get_scale_factor(w->widget);
        const int x = static_cast<int>(std::lround(position.x / scale));
        const int y = static_cast<int>(std::lround(position.y / scale));
        forget_place(w);
        if (w->pending_size) {
            w->pending_move = std::pair{x, y};
        } else {
            gtk_window_move(GTK_WINDOW(w->widget), x, y);
        }
        return true;
    }

    std::optional<PointI> outer_position(std::string_view label) override {
        if (!on_main_thread("outer_position")) return std::nullopt;
        Window* w = find(label);
        if (!w) return std::nullopt;
        const int scale = gtk_widget_get_scale_factor(w->widget);
        // What gtk_window_get_position answers for a mapped window (the
        // gravity is GTK's default, north-west): the frame's origin.
        if (auto frame = w->place->frame()) return PointI{frame->x * scale, frame->y * scale};
        int x = 0, y = 0;
        gtk_window_get_position(GTK_WINDOW(w->widget), &x, &y);
        return PointI{x * scale, y * scale};
    }

    std::optional<SizeI> outer_size(std::string_view label) override {
        if (!on_main_thread("outer_size")) return std::nullopt;
        Window* w = find(label);
        if (!w) return std::nullopt;
        const int scale = gtk_widget_get_scale_factor(w->widget);
        if (auto frame = w->place->frame()) return SizeI{frame->width * scale, frame->height * scale};
        int width = 0, height = 0;
        gtk_window_get_size(GTK_WINDOW(w->widget), &width, &height);
        return SizeI{width * scale, height * scale};
    }

    std::optional<double> scale_factor(std::string_view label) override {
        if (!on_main_thread("scale_factor")) return std::nullopt;
        Window* w = find(label);
        if (!w) return std::nullopt;
        return static_cast<double>(gtk_widget_get_scale_factor(w->widget));
    }

    std::optional<Monitor> current_monitor(std::string_view label) override {
        if (!on_main_thread("current_monitor")) return std::nullopt;
        Window* w = find(label);
        if (!w) return std::nullopt;
        GdkWindow* gdk = gtk_widget_get_window(w->widget);
        if (!gdk) return std::nullopt;
        gtk::MonitorCache& list = monitor_list();
        if (!w->monitor || w->monitor_frame_generation != w->place->generation() ||
            w->monitor_list_generation != list.generation()) {
            GdkMonitor* monitor = gdk_display_get_monitor_at_window(gdk_window_get_display(gdk), gdk);
            if (!monitor) return std::nullopt;
            w->monitor = list.find(monitor);
            // Read after the lookup: reading the list may have renewed it.
            w->monitor_frame_generation = w->place->generation();
            w->monitor_list_generation = list.generation();
        }
        return w->monitor;
    }

    std::optional<std::vector<Monitor>> available_monitors() override {
        if (!on_main_thread("available_monitors")) return std::nullopt;
        if (!gdk_display_get_default()) return std::nullopt;
        return monitor_list().monitors();
    }

    std::optional<PointF> cursor_position() override {
        if (!on_main_thread("cursor_position")) return std::nullopt;
        // While a context menu is open the pointer is the menu's: nothing
        // that follows the pointer may close the window behind it.
        if (any_menu_open()) return std::nullopt;
        GdkDisplay* display = gdk_display_get_default();
        GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
        GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
        if (!pointer) return std::nullopt;
        GdkScreen* screen = nullptr;
        int x = 0, y = 0;
        gdk_device_get_position(pointer, &screen, &x, &y);
        if (!screen) return std::nullopt;
        // X11 has one scale for the whole screen.
        const int scale = gdk_window_get_scale_factor(gdk_screen_get_root_window(screen));
        return PointF{static_cast<double>(x) * scale, static_cast<double>(y) * scale};
    }

    bool set_focus(std::string_view label) override {
        if (!on_main_thread()) return forward([=, this, l = std::string(label)] { set_focus(l); });
        Window* w = find(label);
        if (!w) return false;
        GdkWindow* gdk = gtk_widget_get_window(w->widget);
        // A real server timestamp: window managers refuse focus requests
        // stamped "now" (0) as possible focus stealing.
        const guint32 when = gdk && GDK_IS_X11_WINDOW(gdk) ? gdk_x11_get_server_time(gdk) : GDK_CURRENT_TIME;
        gtk_window_present_with_time(GTK_WINDOW(w->widget), when);
        gtk_widget_grab_focus(GTK_WIDGET(w->view));
        return true;
    }

    bool release_content_focus(std::string_view label) override {
        if (!on_main_thread()) return forward([=, this, l = std::string(label)] { release_content_focus(l); });
        Window* w = find(label);
        if (!w) return false;
        // No focus widget: the web view hears a focus-out, the toplevel keeps
        // the X focus (so no focus loss is reported for the window).
        gtk_window_set_focus(GTK_WINDOW(w->widget), nullptr);
        return true;
    }

    bool show(std::string_view label) override {
        if (!on_main_thread()) return forward([=, this, l = std::string(label)] { show(l); });
        Window* w = find(label);
        if (!w) return false;
        gtk_widget_show_all(w->widget);
        return true;
    }

    bool set_visible_on_all_workspaces(std::string_view label, bool visible) override {
        if (!on_main_thread()) return forward([=, this, l = std::string(label)] { set_visible_on_all_workspaces(l, visible); });
        Window* w = find(label);
        if (!w) return false;
        if (visible) {
            gtk_window_stick(GTK_WINDOW(w->widget));
        } else {
            gtk_window_unstick(GTK_WINDOW(w->widget));
        }
        return true;
    }

    void set_drawn_area(std::string_view label, std::vector<ShapeRect> rects) override {
        if (!on_main_thread()) {
            forward([this, l = std::string(label), rects = std::move(rects)]() mutable { set_drawn_area(l, std::move(rects)); });
            return;
        }
        Window* w = find(label);
        if (!w) return;
        w->drawn = std::move(rects);
        apply_shape(*w);
    }

    void set_selection_text(Selection which, std::string text) override {
        if (!on_main_thread()) {
            forward([this, which, text = std::move(text)]() mutable { set_selection_text(which, std::move(text)); });
            return;
        }
        GtkClipboard* clipboard =
            gtk_clipboard_get(which == Selection::primary ? GDK_SELECTION_PRIMARY : GDK_SELECTION_CLIPBOARD);
        gtk_clipboard_set_text(clipboard, text.data(), static_cast<gint>(text.size()));
    }

    void request_selection_text(Selection which, std::function<void(std::optional<std::string>)> done) override {
        if (!done) return;
        if (!on_main_thread()) {
            forward([this, which, done = std::move(done)]() mutable { request_selection_text(which, std::move(done)); });
            return;
        }
        using Done = std::function<void(std::optional<std::string>)>;
        GtkClipboard* clipboard =
            gtk_clipboard_get(which == Selection::primary ? GDK_SELECTION_PRIMARY : GDK_SELECTION_CLIPBOARD);
        gtk_clipboard_request_text(
            clipboard,
            +[](GtkClipboard*, const gchar* text, gpointer data) {
                std::unique_ptr<Done> fn(static_cast<Done*>(data));
                (*fn)(text ? std::optional<std::string>(text) : std::nullopt);
            },
            new Done(std::move(done)));
    }

    void on_focus_changed(std::string_view label, std::function<void(bool)> fn) override {
        if (fn) focus_handlers_[std::string(label)].push_back(std::move(fn));
    }

    void choose_folder(const FolderDialog& dialog, FolderChosen done) override {
        if (!on_main_thread()) {
            forward([this, dialog, done = std::move(done)]() mutable { choose_folder(dialog, std::move(done)); });
            return;
        }
        Window* parent = find(dialog.parent);
        gtk::show_folder_dialog(parent ? GTK_WINDOW(parent->widget) : nullptr, parent && parent->above, dialog,
                                std::move(done));
    }

    // --- Tray and application -------------------------------------------------------
    void set_default_window_icon(const Icon& icon) override {
        std::string error;
        GdkPixbuf* pixbuf = gtk::pixbuf_from_icon(icon, &error);
        if (!pixbuf) {
            std::fprintf(stderr, "quillvane: default window icon: %s\n", error.c_str());
            return;
        }
        gtk_window_set_default_icon(pixbuf);
        g_object_unref(pixbuf);
        default_icon_ = icon;
    }

    std::optional<Icon> default_window_icon() override { return default_icon_; }

    bool create_tray(const Icon& icon, const std::vector<MenuItem>& items,
                     std::function<void(const std::string& id)> on_item, std::string* error) override {
        return tray_.create(icon, items, std::move(on_item), data_dir_, error);
    }

    bool run(const std::function<bool(std::string* error)>& setup, std::string* error) override {
        std::string ignored;
        std::string* err = error ? error : &ignored;
        if (setup) {
            try {
                if (!setup(err)) return false;
            } catch (const std::exception& e) {
                *err = e.what();
                return false;
            }
        }
        gtk_main();
        return true;
    }

    [[noreturn]] void exit(int status) override {
        std::fflush(nullptr);
        _exit(status);
    }

    bool restart(std::string* error) override {
        if (argv_.empty()) {
            if (error) *error = "the program's arguments are unknown";
            return false;
        }
        std::vector<char*> args;
        for (auto& a : argv_) args.push_back(a.data());
        args.push_back(nullptr);
        std::fflush(nullptr);
        // Nothing of this run (the display connection, web processes'
        // sockets, terminals) may leak into the next one.
        ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
        // The program's file as it was at start: an installed update has
        // replaced what is there now, and the running image is the old one.
        ::execv(exe_path_.empty() ? "/proc/self/exe" : exe_path_.c_str(), args.data());
        if (error) *error = std::string("cannot start the program again: ") + std::strerror(errno);
        return false;
    }

    // --- The desktop around the panel -------------------------------------------
    std::optional<std::vector<DesktopWindow>> desktop_windows() override {
        if (!on_main_thread("desktop_windows")) return std::nullopt;
        return gtk::desktop_windows(gdk_display_get_default());
    }

    std::optional<std::uint64_t> desktop_window_holding(std::uint64_t id) override {
        if (!on_main_thread("desktop_window_holding")) return std::nullopt;
        return gtk::desktop_window_holding(gdk_display_get_default(), id);
    }

    bool activate_desktop_window(std::uint64_t id) override {
        if (!on_main_thread("activate_desktop_window")) return false;
        Window* panel = find(kMainWindow);
        GdkWindow* stamp = panel ? gtk_widget_get_window(panel->widget) : nullptr;
        return gtk::activate_desktop_window(gdk_display_get_default(), stamp, id);
    }

    void ask(const MessageDialog& dialog, DialogAnswered done) override {
        if (!on_main_thread()) {
            forward([this, dialog, done = std::move(done)]() mutable { ask(dialog, std::move(done)); });
            return;
        }
        Window* parent = find(dialog.parent);
        gtk::show_message_dialog(parent ? GTK_WINDOW(parent->widget) : nullptr, parent && parent->above, dialog,
                                 std::move(done));
    }

    // The command line as the process got it, and the program's file, for a
    // restart.
    std::vector<std::string> argv_;
    std::string exe_path_;

private:
    // GTK may only be touched from the main thread. A window change asked for
    // elsewhere is posted there (and reported as done); a query cannot wait
    // for the main loop, so it fails.
    bool on_main_thread(const char* query = nullptr) const {
        if (std::this_thread::get_id() == main_thread_) return true;
        if (query) std::fprintf(stderr, "quillvane: %s called off the main thread\n", query);
        return false;
    }
    bool forward(std::function<void()> change) {
        bridge_->post(std::move(change));
        return true;
    }

    // A window the user cannot resize. Not GTK's resizable=FALSE: a
    // non-resizable GtkWindow takes the natural size of its child, and a web
    // view's natural size is its page's content size, so the panel could grow
    // but never shrink again. Minimum = maximum size hints say the same to the
    // window manager and leave gtk_window_resize in charge.
    static void fix_size(GtkWindow* window, int width, int height) {
        GdkGeometry geometry{};
        geometry.min_width = geometry.max_width = width;
        geometry.min_height = geometry.max_height = height;
        gtk_window_set_geometry_hints(window, nullptr, &geometry,
                                      static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
    }

    Window* find(std::string_view label) {
        auto it = windows_.find(label);
        return it == windows_.end() ? nullptr : it->second.get();
    }

    gtk::MonitorCache& monitor_list() {
        if (!monitors_) monitors_ = std::make_unique<gtk::MonitorCache>(gdk_display_get_default());
        return *monitors_;
    }
    // Our own move or resize: the frame is asked again (the X server may not
    // have carried it out yet; its configure event forgets it once more).
    static void forget_place(Window* w) {
        if (w->place) w->place->forget();
    }

    void create_context();
    // Whether web views composite with OpenGL: not when the only renderer
    // is a software one (see gl_probe.h). QUILLVANE_GL_COMPOSITING=on or off
    // decides instead, for a machine the probe gets wrong and for measuring.
    static bool composite_with_gl() {
        static const bool use = [] {
            const char* forced = std::getenv("QUILLVANE_GL_COMPOSITING");
            if (forced && std::strcmp(forced, "on") == 0) return true;
            if (forced && std::strcmp(forced, "off") == 0) return false;
            const auto renderer = gtk::gl_renderer();
            // No GL context at all: WebKit finds that out itself.
            const bool software = renderer && gtk::is_software_renderer(*renderer);
            if (software) {
                std::fprintf(stderr, "quillvane: OpenGL renders in software here (%s); the page is painted without it\n",
                             renderer->c_str());
            }
            return !software;
        }();
        return use;
    }
    bool navigation_allowed(const Window& w, std::string_view url) const;
    void focus_changed(const std::string& label, bool focused) {
        auto it = focus_handlers_.find(label);
        if (it == focus_handlers_.end()) return;
        for (auto& fn : it->second) {
            try {
                fn(focused);
            } catch (const std::exception& e) {
                std::fprintf(stderr, "quillvane: focus handler failed: %s\n", e.what());
            } catch (...) {
                std::fputs("quillvane: focus handler failed\n", stderr);
            }
        }
    }

    // Without a compositor a transparent window's clear pixels are black on
    // the screen: cut the window to what its page draws. With one (and a
    // visual with alpha, chosen when the window was made) the window stays
    // whole and transparent.
    static void apply_shape(Window& w) {
        if (!w.transparent) return;
        GdkWindow* gdk = gtk_widget_get_window(w.widget);
        if (!gdk || !GDK_IS_X11_WINDOW(gdk)) return;
        // Set on the X window itself: the server clips it, while GTK goes on
        // painting the whole window as it knows it.
        Display* display = GDK_DISPLAY_XDISPLAY(gdk_window_get_display(gdk));
        const ::Window xid = GDK_WINDOW_XID(gdk);
        GdkScreen* screen = gtk_widget_get_screen(w.widget);
        if (w.drawn.empty() || (w.alpha && screen && gdk_screen_is_composited(screen))) {
            XShapeCombineMask(display, xid, ShapeBounding, 0, 0, None, ShapeSet);
            return;
        }
        const int scale = gdk_window_get_scale_factor(gdk);
        std::vector<XRectangle> rects;
        for (auto r : w.drawn) {
            r = {r.x * scale, r.y * scale, r.width * scale, r.height * scale, r.left_radius * scale,
                 r.right_radius * scale};
            add_rounded(rects, r);
        }
        XShapeCombineRectangles(display, xid, ShapeBounding, 0, 0, rects.data(), static_cast<int>(rects.size()),
                                ShapeSet, Unsorted);
   }
    static void on_composited_changed(GdkScreen*, gpointer data) {
        auto* shell = static_cast<GtkShell*>(data);
        for (auto& [label, window] : shell->windows_) apply_shape(*window);
    }

    static bool window_managed(GtkWidget* widget) {
        GdkScreen* screen = gtk_widget_get_screen(widget);
        if (!screen || !GDK_IS_X11_SCREEN(screen)) return false;
        const char* name = gdk_x11_screen_get_window_manager_name(screen);
        return name && std::strcmp(name, "unknown") != 0;
    }
    static void arm_pending_timeout(Window* w) {
        if (w->pending_timeout) g_source_remove(w->pending_timeout);
        w->pending_timeout = g_timeout_add(kResizeConfirmMs, &GtkShell::on_pending_timeout, w);
    }
    // The size is confirmed (or given up on): the waiting move goes out.
    static void finish_pending(Window* w) {
        w->pending_size.reset();
        if (w->pending_timeout) g_source_remove(w->pending_timeout);
        w->pending_timeout = 0;
        if (auto move = std::exchange(w->pending_move, std::nullopt)) {
            forget_place(w);
            gtk_window_move(GTK_WINDOW(w->widget), move->first, move->second);
        }
    }
    static gboolean on_pending_timeout(gpointer data) {
        auto* w = static_cast<Window*>(data);
        w->pending_timeout = 0;
        finish_pending(w);
        return G_SOURCE_REMOVE;
    }
    static gboolean on_configure(GtkWidget*, GdkEventConfigure* e, gpointer data) {
        auto* w = static_cast<Window*>(data);
        if (w->pending_size && e->width == w->pending_size->first && e->height == w->pending_size->second)
            finish_pending(w);
        return FALSE;
    }

    static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
        auto* w = static_cast<Window*>(data);
        w->shell->focus_changed(w->label, true);
        return FALSE;
    }
    static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
        auto* w = static_cast<Window*>(data);
        if (!w->menu_open) w->shell->focus_changed(w->label, false);
        return FALSE;
    }
    static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer data) {
        static_cast<Window*>(data)->menu_open = true;
        return FALSE;  // WebKit shows its menu
    }
    // The menu is gone: if the keyboard went elsewhere meanwhile (a click
    // outside the menu), that is the focus loss held back while it was open.
    static void on_context_menu_dismissed(WebKitWebView*, gpointer data) {
        auto* w = static_cast<Window*>(data);
        w->menu_open = false;
        g_timeout_add(kMenuFocusSettleMs, &GtkShell::check_focus_after_menu, w);
    }
    static gboolean check_focus_after_menu(gpointer data) {
        auto* w = static_cast<Window*>(data);
        if (!w->menu_open && !gtk_window_is_active(GTK_WINDOW(w->widget))) w->shell->focus_changed(w->label, false);
        return G_SOURCE_REMOVE;
    }
    bool any_menu_open() const {
        for (const auto& [label, window] : windows_)
            if (window->menu_open) return true;
        return false;
    }
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer data);
    static gboolean on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                              gpointer data);
    static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data);
    static void on_automation_close(WebKitWebView*, gpointer data) {
        static_cast<Window*>(data)->shell->exit(0);
    }
    static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data);
    static WebKitWebView* on_automation_create_web_view(WebKitAutomationSession*, gpointer data);

    GtkShellOptions options_;
    std::string data_dir_;
    std::shared_ptr<Bridge> bridge_;
    WebKitWebContext* context_ = nullptr;
    std::map<std::string, std::unique_ptr<Window>, std::less<>> windows_;
    std::map<std::string, std::vector<std::function<void(bool)>>, std::less<>> focus_handlers_;
    std::optional<Icon> default_icon_;
    gtk::Tray tray_;
    std::thread::id main_thread_;
    gulong composited_handler_ = 0;
    std::unique_ptr<gtk::MonitorCache> monitors_;
};

void GtkShell::create_context() {
    const std::string base = data_dir_ + "/webview";
    const std::string cache = base + "/cache";
    std::string error;
    if (!make_private_dir(base, &error) || !make_private_dir(cache, &error)) {
        std::fprintf(stderr, "quillvane: %s\n", error.c_str());
    }
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", base.c_str(), "base-cache-directory", cache.c_str(), nullptr);
    // A certificate problem on the remote page is never clicked through.
    webkit_website_data_manager_set_tls_errors_policy(data, WEBKIT_TLS_ERRORS_POLICY_FAIL);
    context_ = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    gtk::register_embedded_scheme(context_);

    if (options_.automation) {
        webkit_web_context_set_automation_allowed(context_, TRUE);
        g_signal_connect(context_, "automation-started", G_CALLBACK(&GtkShell::on_automation_started), this);
    }
}

void GtkShell::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    const std::string name(config::kProductName);
    webkit_application_info_set_name(info, name.c_str());
    unsigned major = 0, minor = 0, micro = 0;
    const std::string version(config::kVersion);
    std::sscanf(version.c_str(), "%u.%u.%u", &major, &minor, &micro);
    webkit_application_info_set_version(info, static_cast<guint64>(major), static_cast<guint64>(minor),
                                        static_cast<guint64>(micro));
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(&GtkShell::on_automation_create_web_view), data);
}

WebKitWebView* GtkShell::on_automation_create_web_view(WebKitAutomationSession*, gpointer data) {
    // The session drives the panel's own web view; no other view is made.
    auto* shell = static_cast<GtkShell*>(data);
    Window* w = shell->find("main");
    if (!w && !shell->windows_.empty()) w = shell->windows_.begin()->second.get();
    return w ? w->view : nullptr;
}

bool GtkShell::navigation_allowed(const Window& w, std::string_view url) const {
    if (options_.allow_navigation) {
        try {
            return options_.allow_navigation(url);
        } catch (const std::exception& e) {
            // Refused: a navigation that cannot be judged is not let through.
            std::fprintf(stderr, "quillvane: a navigation was refused: its check failed: %s\n", e.what());
            return false;
        } catch (...) {
            std::fputs("quillvane: a navigation was refused: its check failed\n", stderr);
            return false;
        }
    }
    const std::string origin = origin_of(url);
    return !origin.empty() && (origin == w.origin || origin == kEmbeddedOrigin);
}

gboolean GtkShell::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                    gpointer data) {
    auto* w = static_cast<Window*>(data);
    switch (type) {
        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
            webkit_policy_decision_ignore(decision);
            return TRUE;
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
            // WebKitGTK 4.1 does not say here whether the navigation is the
            // main frame's, so a disallowed URL is refused for every frame,
            // except documents made in the page itself; a top-level load of
            // those is refused below once its response arrives.
            WebKitNavigationAction* action =
                webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            WebKitURIRequest* request = webkit_navigation_action_get_request(action);
            const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
            const std::string_view url = uri ? uri : "";
            if (w->shell->navigation_allowed(*w, url) || is_inline_scheme(url)) {
                webkit_policy_decision_use(decision);
            } else {
                webkit_policy_decision_ignore(decision);
            }
            return TRUE;
        }
        case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
            auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
            if (webkit_response_policy_decision_is_main_frame_main_resource(response)) {
                WebKitURIRequest* request = webkit_response_policy_decision_get_request(response);
                const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
                if (!w->shell->navigation_allowed(*w, uri ? uri : "")) {
                    webkit_policy_decision_ignore(decision);
                    return TRUE;
                }
            }
            return FALSE;  // WebKit's own choice (show, or ignore what it cannot show)
        }
        default:
            return FALSE;
    }
}

void GtkShell::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    if (event != WEBKIT_LOAD_COMMITTED) return;
    auto* w = static_cast<Window*>(data);
    const char* uri = webkit_web_view_get_uri(view);
    const std::string_view url = uri ? uri : "";
    // The one way past the navigation check: a top-level document the page
    // made itself (about:blank and the like, which have no response to
    // check). Go back to the window's own page, a few times at most.
    if (!is_inline_scheme(url) || w->shell->navigation_allowed(*w, url)) {
        w->restores = 0;
        return;
    }
    if (w->restores < 3 && w->shell->navigation_allowed(*w, w->url)) {
        ++w->restores;
        webkit_web_view_load_uri(view, w->url.c_str());
    } else {
        webkit_web_view_stop_loading(view);
    }
}

gboolean GtkShell::on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                             gpointer data) {
    auto* w = static_cast<Window*>(data);
    std::fprintf(stderr, "quillvane: the web process of window \"%s\" ended (%s)\n", w->label.c_str(),
                 reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "terminated");
    w->shell->bridge_->view_reset(view);
    if (reason != WEBKIT_WEB_PROCESS_TERMINATED_BY_API && w->reloads.allow(CrashReloads::Clock::now()))
        webkit_web_view_reload(view);
    return TRUE;
}

bool GtkShell::create_window(const WindowSpec& spec, std::string* error) {
    std::string ignored;
    std::string* err = error ? error : &ignored;
    if (!on_main_thread()) {
        *err = "windows are created on the main thread";
        return false;
    }
    if (spec.label.empty()) {
        *err = "a window needs a label";
        return false;
    }
    if (find(spec.label)) {
        *err = "a window labelled \"" + spec.label + "\" exists already";
        return false;
    }
    if (!std::isfinite(spec.width) || !std::isfinite(spec.height) || spec.width < 1 || spec.height < 1 ||
        spec.width > 100000 || spec.height > 100000) {
        *err = "window \"" + spec.label + "\": bad size";
        return false;
    }
    const std::string url = is_absolute_url(spec.url) ? spec.url : gtk::embedded_url(spec.url);
    const int width = static_cast<int>(std::lround(spec.width));
    const int height = static_cast<int>(std::lround(spec.height));

    auto window = std::make_unique<Window>();
    window->shell = this;
    window->label = spec.label;
    window->url = url;
    window->origin = origin_of(url);
    window->resizable = spec.resizable;
    window->above = spec.always_on_top;
    window->transparent = spec.transparent;

    GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* gw = GTK_WINDOW(widget);
    window->widget = widget;
    gtk_window_set_title(gw, spec.title.c_str());
    gtk_window_set_decorated(gw, spec.decorations);
    gtk_window_set_resizable(gw, TRUE);
    if (!spec.resizable) fix_size(gw, width, height);
    gtk_window_set_keep_above(gw, spec.always_on_top);
    // An accessory window: never in the task bar or the pager.
    gtk_window_set_skip_taskbar_hint(gw, TRUE);
    gtk_window_set_skip_pager_hint(gw, TRUE);
    // There is no window shadow to switch off: an undecorated X11 window gets
    // none from GTK, and a decorated one's belongs to the window manager.
    // Nor is there anything to do for the first click on an inactive window:
    // X11 delivers it to the window as it is.
    if (spec.transparent) {
        GdkScreen* screen = gtk_widget_get_screen(widget);
        // An alpha channel only helps where a compositor blends it. Without
        // one the window keeps the screen's own visual (the X server would
        // otherwise compose the window itself and paint its clear pixels
        // black) and is cut to what its page draws.
        GdkVisual* rgba = gdk_screen_is_composited(screen) ? gdk_screen_get_rgba_visual(screen) : nullptr;
        if (rgba) gtk_widget_set_visual(widget, rgba);
        window->alpha = rgba != nullptr;
        gtk_widget_set_app_paintable(widget, TRUE);  // GTK paints no background of its own
        if (!composited_handler_) {
            composited_handler_ = g_signal_connect(screen, "composited-changed",
                                                   G_CALLBACK(&GtkShell::on_composited_changed), this);
        }
    }
    // The panel stays where it is put: closing it is not for the window manager to decide.
    g_signal_connect(widget, "delete-event", G_CALLBACK(gtk_true), nullptr);

    WebKitUserContentManager* manager = webkit_user_content_manager_new();
    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_developer_extras(settings, options_.devtools);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, options_.devtools);
    if (!composite_with_gl()) {
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    }
    GtkWidget* view_widget = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_,
                                                     "user-content-manager", manager, "settings", settings,
                                                     "is-controlled-by-automation", options_.automation ? TRUE : FALSE,
                                                     nullptr));
    g_object_unref(manager);
    g_object_unref(settings);
    auto* view = WEBKIT_WEB_VIEW(view_widget);
    window->view = view;
    if (spec.transparent) {
        const GdkRGBA clear{0, 0, 0, 0};
        webkit_web_view_set_background_color(view, &clear);
    }
    gtk_window_set_default_size(gw, width, height);
    gtk_container_add(GTK_CONTAINER(widget), view_widget);
    gtk_widget_show(view_widget);

    Window* raw = window.get();
    g_signal_connect(widget, "configure-event", G_CALLBACK(&GtkShell::on_configure), raw);
    g_signal_connect(widget, "focus-in-event", G_CALLBACK(&GtkShell::on_focus_in), raw);
    g_signal_connect(widget, "focus-out-event", G_CALLBACK(&GtkShell::on_focus_out), raw);
    g_signal_connect(view, "decide-policy", G_CALLBACK(&GtkShell::on_decide_policy), raw);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(&GtkShell::on_web_process_terminated), raw);
    g_signal_connect(view, "load-changed", G_CALLBACK(&GtkShell::on_load_changed), raw);
    g_signal_connect(view, "context-menu", G_CALLBACK(&GtkShell::on_context_menu), raw);
    g_signal_connect(view, "context-menu-dismissed", G_CALLBACK(&GtkShell::on_context_menu_dismissed), raw);
    if (options_.automation) {
        // A WebDriver session that ends closes its browsing context; the
        // program is that browser, so it ends too (as a browser would).
        g_signal_connect(view, "close", G_CALLBACK(&GtkShell::on_automation_close), raw);
    }

    bridge_->attach(spec.label, view, webkit_web_view_get_user_content_manager(view));
    // Realized now so that monitor and position queries work before it is shown.
    gtk_widget_realize(widget);
    raw->place = std::make_unique<gtk::FrameCache>(widget);
    windows_.emplace(spec.label, std::move(window));

    webkit_web_view_load_uri(view, url.c_str());
    if (spec.visible) gtk_widget_show_all(widget);
    return true;
}

}  // namespace

std::unique_ptr<Shell> make_gtk_shell(int* argc, char*** argv, GtkShellOptions options) {
    // Placing a window and reading the global cursor need X11 (XWayland on a
    // Wayland desktop).
    gdk_set_allowed_backends("x11");
    // Kept before GTK takes its own options out, for a restart.
    std::vector<std::string> original_args;
    for (int i = 0; argc && argv && *argv && i < *argc; ++i) original_args.emplace_back((*argv)[i]);
    if (!gtk_init_check(argc, argv)) {
        std::fputs("quillvane: cannot open the X11 display (is DISPLAY set?)\n", stderr);
        return nullptr;
    }
    // The program hands in its one data folder (core::data_dir()).
    std::string data_dir = options.data_dir.empty() ? std::string(".quillvane") : options.data_dir;
    std::string error;
    if (!make_private_dir(data_dir, &error)) std::fprintf(stderr, "quillvane: %s\n", error.c_str());
    auto shell = std::make_unique<GtkShell>(std::move(options), std::move(data_dir));
    shell->argv_ = std::move(original_args);
    std::error_code ec;
    if (auto exe = std::filesystem::read_symlink("/proc/self/exe", ec); !ec) shell->exe_path_ = exe.string();
    return shell;
}

}  // namespace qv::platform
