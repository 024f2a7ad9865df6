/*
 * Talks to the X server through Xlib for the window queries and through GTK for the question
 * dialog. Each public window function first turns the GdkDisplay into an Xlib display, giving up
 * when it isn't an X one, and then does its work inside trapped(), because another program's
 * window can vanish between two requests. Both lookups start from client_list(), and nearly all
 * they learn comes through long_property(), where an empty vector stands for every kind of missing
 * answer. The dialog part keeps its state in a heap-allocated Pending tied to the signal
 * connection, so the call returns at once and the answer arrives later from the main loop.
 */
#include "platform/gtk/desktop.h"

#include <cstdio>
#include <exception>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include <gdk/gdkx.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace qv::platform::gtk {
namespace {

// Property values of 32-bit format come back as longs, whatever their size.
struct XFreeDeleter {
    void operator()(unsigned char* p) const {
        if (p) XFree(p);
    }
};

// Reads a whole property as an array of longs. A failed request, an absent property, another type
// and another format all give an empty vector, so callers test empty() before they use element 0.
std::vector<unsigned long> long_property(Display* d, ::Window w, const char* name, Atom type) {
    std::vector<unsigned long> out;
    Atom actual = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* raw = nullptr;
    const Atom atom = XInternAtom(d, name, False);
    // The length is counted in 32-bit units, so at most 65536 values come back; `after` would tell
    // of more but isn't looked at.
    if (XGetWindowProperty(d, w, atom, 0, 1 << 16, False, type, &actual, &format, &count, &after, &raw) != Success)
        return out;
    // Owned before the checks below, so that a reply of the wrong type or format is freed too.
    std::unique_ptr<unsigned char, XFreeDeleter> data(raw);
    if (!raw || actual != type || format != 32) return out;
    const auto* values = reinterpret_cast<const unsigned long*>(raw);
    // Stepping by unsigned long is right even where a long has 64 bits, since Xlib widens each
    // 32-bit item to a long.
    out.assign(values, values + count);
    return out;
}

// Runs `fn` with X errors (a window that vanished meanwhile) trapped.
template <typename Fn>
auto trapped(GdkDisplay* display, Fn fn) {
    // Errors arrive asynchronously, and without a trap GDK's handler would end the process on one.
    // The pop discards errors of requests made since the push without waiting for them, so `fn`
    // has to judge success by return values. It must return something, as its result is stored
    // before the pop.
    gdk_x11_display_error_trap_push(display);
    auto result = fn();
    gdk_x11_display_error_trap_pop_ignored(display);
    return result;
}

// Must run inside trapped(). An empty list from the window manager is treated like an absent one
// and leads to the tree walk; nullopt means that the walk failed as well.
std::optional<std::vector<::Window>> client_list(Display* d) {
    const ::Window root = DefaultRootWindow(d);
    auto list = long_property(d, root, "_NET_CLIENT_LIST", XA_WINDOW);
    if (!list.empty()) return std::vector<::Window>(list.begin(), list.end());
    // No window manager lists its clients: the mapped top-level windows.
    ::Window root_back = 0, parent = 0;
    ::Window* children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(d, root, &root_back, &parent, &children, &n)) return std::nullopt;
    std::vector<::Window> out;
    for (unsigned int i = 0; i < n; ++i) {
        XWindowAttributes a{};
        // A child that vanished since the query fails the attribute call and is skipped.
        // Override-redirect windows are menus, tooltips and the like, which manage themselves and
        // aren't windows to switch to.
        if (XGetWindowAttributes(d, children[i], &a) && a.map_state == IsViewable && !a.override_redirect)
            out.push_back(children[i]);
    }
    if (children) XFree(children);
    return out;
}

// The list on the root window holds atoms, so the name is interned once and compared as a number.
// With no list the answer is false.
bool wm_supports(Display* d, const char* name) {
    const Atom wanted = XInternAtom(d, name, False);
    for (unsigned long a : long_property(d, DefaultRootWindow(d), "_NET_SUPPORTED", XA_ATOM))
        if (a == wanted) return true;
    return false;
}

Display* x_display(GdkDisplay* display) {
    if (!display || !GDK_IS_X11_DISPLAY(display)) return nullptr;
    return GDK_DISPLAY_XDISPLAY(display);
}

}  // namespace

std::optional<std::vector<DesktopWindow>> desktop_windows(GdkDisplay* display) {
    Display* d = x_display(display);
    if (!d) return std::nullopt;
    return trapped(display, [&]() -> std::optional<std::vector<DesktopWindow>> {
        auto list = client_list(d);
        if (!list) return std::nullopt;
        std::vector<DesktopWindow> out;
        for (::Window w : *list) {
            DesktopWindow dw;
            dw.id = w;
            // Clients set this property themselves, so it may be missing; the window is then still
            // reported, with `pid` left at its default.
            auto pid = long_property(d, w, "_NET_WM_PID", XA_CARDINAL);
            if (!pid.empty()) dw.pid = static_cast<std::int64_t>(pid[0]);
            out.push_back(dw);
        }
        return out;
    });
}

std::optional<std::uint64_t> desktop_window_holding(GdkDisplay* display, std::uint64_t id) {
    Display* d = x_display(display);
    if (!d || id == 0) return std::nullopt;
    return trapped(display, [&]() -> std::optional<std::uint64_t> {
        auto list = client_list(d);
        if (!list) return std::nullopt;
        // One snapshot serves the whole climb, so each step costs a set lookup and not another
        // read of the list.
        const std::set<::Window> listed(list->begin(), list->end());
        const ::Window root = DefaultRootWindow(d);
        ::Window w = static_cast<::Window>(id);
        // Window managers nest a client a few levels deep (frames); a
        // terminal names its inner window.
        for (int depth = 0; depth < 32 && w && w != root; ++depth) {
            // Tested before climbing, so a listed `id` answers with itself. If inner window C sits
            // in B and only B is listed, depth 0 misses C, its parent becomes w, and depth 1
            // returns B.
            if (listed.count(w)) return static_cast<std::uint64_t>(w);
            ::Window root_back = 0, parent = 0;
            ::Window* children = nullptr;
            unsigned int n = 0;
            // Fails when the window is gone, which ends the search. The child list is unwanted but
            // Xlib allocates it anyway, hence the XFree.
            if (!XQueryTree(d, w, &root_back, &parent, &children, &n)) return std::nullopt;
            if (children) XFree(children);
            w = parent;
        }
        return std::nullopt;
    });
}

bool activate_desktop_window(GdkDisplay* display, GdkWindow* stamp_from, std::uint64_t id) {
    Display* d = x_display(display);
    if (!d || id == 0) return false;
    // A request stamped "now" (0) may be refused as focus stealing; the
    // server's time is what a click in the panel would have carried.
    const guint32 stamp =
        stamp_from && GDK_IS_X11_WINDOW(stamp_from) ? gdk_x11_get_server_time(stamp_from) : CurrentTime;
    return trapped(display, [&]() -> bool {
        const ::Window root = DefaultRootWindow(d);
        const ::Window target = static_cast<::Window>(id);
        // `about` is the window the message concerns, while the event itself goes to the root. The
        // substructure mask is what delivers it to the window manager, which selects for those
        // events there.
        auto send_to_root = [&](::Window about, const char* message, long l0, long l1, long l2) {
            XEvent e{};
            e.xclient.type = ClientMessage;
            e.xclient.send_event = True;
            e.xclient.display = d;
            e.xclient.window = about;
            e.xclient.message_type = XInternAtom(d, message, False);
            e.xclient.format = 32;
            e.xclient.data.l[0] = l0;
            e.xclient.data.l[1] = l1;
            e.xclient.data.l[2] = l2;
            XSendEvent(d, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
        };
        if (wm_supports(d, "_NET_ACTIVE_WINDOW")) {
            // Some window managers (openbox) only mark a window on another
            // desktop as wanting attention: switch to its desktop first.
            auto desktop = long_property(d, target, "_NET_WM_DESKTOP", XA_CARDINAL);
            auto current = long_property(d, root, "_NET_CURRENT_DESKTOP", XA_CARDINAL);
            // 0xFFFFFFFF marks a window shown on all desktops, which needs no switch. With the
            // target on desktop 2 and desktop 0 current, the switch to 2 is sent first and the
            // activation follows; if either property is missing, only the activation goes out.
            if (!desktop.empty() && !current.empty() && desktop[0] != 0xFFFFFFFFul && desktop[0] != current[0] &&
                wm_supports(d, "_NET_CURRENT_DESKTOP"))
                send_to_root(root, "_NET_CURRENT_DESKTOP", static_cast<long>(desktop[0]), static_cast<long>(stamp), 0);
            auto active = long_property(d, root, "_NET_ACTIVE_WINDOW", XA_WINDOW);
            // A pager's request (source 2): the user asked for it.
            send_to_root(target, "_NET_ACTIVE_WINDOW", 2, static_cast<long>(stamp),
                         active.empty() ? 0 : static_cast<long>(active[0]));
        } else {
            XMapRaised(d, target);
            XSetInputFocus(d, target, RevertToParent, stamp);
        }
        // Xlib buffers requests, so they are pushed out now. True means that the request was sent,
        // not that the window became active.
        XFlush(d);
        return true;
    });
}

namespace {

// Lives as long as the signal connection and is deleted by free_pending alone, so on_response must
// not delete it.
struct Pending {
    DialogAnswered done;
    std::vector<std::string> buttons;
};

void on_response(GtkDialog* dialog, gint response, gpointer data) {
    auto* pending = static_cast<Pending*>(data);
    std::optional<std::string> button;
    // Response ids are button indexes. GTK's own ids, such as the one for closing the window, are
    // negative and leave `button` empty.
    if (response >= 0 && static_cast<std::size_t>(response) < pending->buttons.size())
        button = pending->buttons[static_cast<std::size_t>(response)];
    // Destroying the dialog drops the connection that owns `pending`, so the callback is moved out
    // and the button text copied beforehand. The dialog is also gone by the time `done` runs,
    // which may therefore open another.
    DialogAnswered done = std::move(pending->done);
    gtk_widget_destroy(GTK_WIDGET(dialog));
    if (!done) return;
    // GTK's C code is the caller, and an exception must not unwind through it.
    try {
        done(std::move(button));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quillvane: dialog answer failed: %s\n", e.what());
    } catch (...) {
        std::fputs("quillvane: dialog answer failed\n", stderr);
    }
}

void free_pending(gpointer data, GClosure*) { delete static_cast<Pending*>(data); }

}  // namespace

void show_message_dialog(GtkWindow* parent, bool keep_above, const MessageDialog& request, DialogAnswered done) {
    // The text goes in as an argument to "%s", so a percent sign in it is shown as it is.
    GtkWidget* widget = gtk_message_dialog_new(parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                               GTK_MESSAGE_INFO, GTK_BUTTONS_NONE, "%s", request.text.c_str());
    if (!request.detail.empty())
        gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(widget), "%s", request.detail.c_str());
    GtkWindow* window = GTK_WINDOW(widget);
    gtk_window_set_title(window, request.title.c_str());
    for (std::size_t i = 0; i < request.buttons.size(); ++i) {
        GtkWidget* button = gtk_dialog_add_button(GTK_DIALOG(widget), request.buttons[i].c_str(), static_cast<gint>(i));
        // gtk_dialog_add_button turns mnemonics on, which would swallow the underscore in a label
        // such as "save_all".
        gtk_button_set_use_underline(GTK_BUTTON(button), FALSE);
        // Compared by text: with no match no default is set here, and among equal labels the last
        // one wins.
        if (request.buttons[i] == request.default_button) gtk_dialog_set_default_response(GTK_DIALOG(widget), static_cast<gint>(i));
    }
    // The panel is a narrow strip at the screen's edge: centred on it the
    // dialog would hang off the screen.
    gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    // A transient dialog is kept above its parent only within the parent's
    // layer, if at all: a parent kept above others would cover it.
    if (keep_above) gtk_window_set_keep_above(window, TRUE);
    // The labels are copied because `request` need not outlive this call, while the answer comes
    // later.
    g_signal_connect_data(widget, "response", G_CALLBACK(&on_response),
                          new Pending{std::move(done), request.buttons}, &free_pending, GConnectFlags{});
    // Showing comes before the lookup of the GdkWindow, which doesn't exist until the widget is
    // realized and is needed for the server's time.
    gtk_widget_show_all(widget);
    GdkWindow* gdk = gtk_widget_get_window(widget);
    gtk_window_present_with_time(window, gdk && GDK_IS_X11_WINDOW(gdk) ? gdk_x11_get_server_time(gdk) : GDK_CURRENT_TIME);
}

}  // namespace qv::platform::gtk
