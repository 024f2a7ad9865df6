// The frame and monitor caches on a real X server (its own Xvfb), with a
// second client on it standing in for a window manager and for other
// programs: whatever that client changes is in the next answer, whether or
// not the window itself is told, and nothing is asked of the server again
// while nothing changed.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include "platform/gtk/window_geometry.h"

namespace qv::platform::gtk {
namespace {

// Never reached by a test: a recheck by the clock must not stand in for a
// forgotten event.
constexpr gint64 kNoRecheck = G_MAXINT64;

// These have to agree with the "1280x800x24" given to Xvfb and with the literal 1280 and 800
// expected below. They are long because Xlib takes the items of a 32-bit property as an array of
// long.
constexpr long kScreenW = 1280, kScreenH = 800;

// One Xvfb for the test process, GTK opened on it, and the other client's
// connection. The other client owns a window-manager check window that
// announces work areas, so GDK reads them.
struct Server {
    // Positive in this process once the fork has succeeded, negative if it failed.
    pid_t xvfb = 0;
    Display* other = nullptr;
    // Empty when everything came up. A constructor cannot use the ASSERT macros, so it leaves the
    // reason here and each test asserts that it is empty.
    std::string error;

    // Built on first use and then shared. A failed start is kept as well, so later tests report
    // the same error instead of trying again.
    static Server& get() {
        static Server server;
        return server;
    }

    Server() {
        // Xvfb picks a free display number itself and writes it to this pipe, so nothing has to
        // guess one that is not taken.
        int fds[2];
        if (pipe(fds) != 0) {
            error = "pipe";
            return;
        }
        xvfb = fork();
        if (xvfb == 0) {
            // The child keeps only the write end. It stays open across the exec, and Xvfb is told
            // its number as text.
            close(fds[0]);
            const std::string fd = std::to_string(fds[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x800x24", "-nolisten", "tcp",
                   static_cast<char*>(nullptr));
            // Reached only when the exec failed. _exit skips the exit handlers and stream buffers
            // copied from the parent, and closes the pipe's last write end in the child.
            _exit(127);
        }
        // With this copy left open, the read below would never see the end of the pipe if Xvfb
        // died, and would wait forever.
        close(fds[1]);
        // Reads up to the newline or the end of the pipe: "99\n" gives "99" and the display ":99".
        // If the fork or the exec failed, nothing arrives and the string stays empty.
        std::string number;
        char c = 0;
        while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        close(fds[0]);
        if (number.empty()) {
            error = "Xvfb did not start";
            return;
        }
        const std::string display = ":" + number;
        // Must come before GTK is initialised, which takes its display from the environment; it
        // replaces any display of the desktop the tests are run from.
        setenv("DISPLAY", display.c_str(), 1);
        other = XOpenDisplay(display.c_str());
        if (!other) {
            error = "cannot open " + display;
            return;
        }
        // Done before GDK connects, so the properties are already there when it first looks.
        announce_work_areas();
        // Has to precede gtk_init_check. In a Wayland session GDK could otherwise choose that
        // backend, and there would be no X window id to hand to the other client.
        gdk_set_allowed_backends("x11");
        if (!gtk_init_check(nullptr, nullptr)) error = "gtk_init_check failed";
        std::atexit([] {
            if (Server::get().xvfb > 0) kill(Server::get().xvfb, SIGTERM);
        });
    }

    // False makes the server create a name it does not know yet, so a property can be set before
    // anyone else has used it.
    Atom atom(const char* name) const { return XInternAtom(other, name, False); }
    ::Window root() const { return DefaultRootWindow(other); }

    // Takes the values by copy because XChangeProperty wants a pointer to non-const data. The
    // length is in items, not bytes. An empty list still writes the property, with no items, and
    // still causes a property event.
    void set_cardinals(::Window w, const char* name, std::vector<long> values) const {
        XChangeProperty(other, w, atom(name), XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(values.data()), static_cast<int>(values.size()));
    }

    void announce_work_areas() const {
        ::Window check = XCreateSimpleWindow(other, root(), -10, -10, 1, 1, 0, 0, 0);
        // The check window names itself and the root window names it too. Clients compare the two
        // to tell a living window manager from a property left behind by a dead one.
        XChangeProperty(other, check, atom("_NET_SUPPORTING_WM_CHECK"), XA_WINDOW, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&check), 1);
        XChangeProperty(other, root(), atom("_NET_SUPPORTING_WM_CHECK"), XA_WINDOW, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&check), 1);
        Atom supported[] = {atom("_NET_WORKAREA"), atom("_NET_CURRENT_DESKTOP"), atom("_NET_FRAME_EXTENTS")};
        XChangeProperty(other, root(), atom("_NET_SUPPORTED"), XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(supported), 3);
        // The current desktop is an index into _NET_WORKAREA, which holds x, y, width and height
        // for each desktop. Here there is one desktop, and its area is the whole screen.
        set_cardinals(root(), "_NET_CURRENT_DESKTOP", {0});
        set_cardinals(root(), "_NET_WORKAREA", {0, 0, kScreenW, kScreenH});
        // GTK comes in over another connection, so these requests must have been carried out, not
        // merely queued, before it does.
        XSync(other, False);
    }

    // The other client's requests carried out, and every event they caused
    // handled by GDK.
    void settle() const {
        // The order matters. The first sync makes the server carry out the other client's requests
        // and send the resulting events; the second, on GDK's connection, brings those events in
        // ahead of its reply; the loop then dispatches until nothing is pending, without blocking.
        XSync(other, False);
        gdk_display_sync(gdk_display_get_default());
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
    }
};

bool same(const GdkRectangle& a, const GdkRectangle& b) {
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

// For failure messages: {40, 30, 200, 100} becomes "40,30 200x100".
std::string text(const GdkRectangle& r) {
    return std::to_string(r.x) + "," + std::to_string(r.y) + " " + std::to_string(r.width) + "x" +
           std::to_string(r.height);
}

// Gives each test a fresh mapped window at 40,30 of 200x100 with a cache on it. The clock never
// makes this cache ask again, so a repeated question can only come from a noticed change.
class WindowGeometry : public ::testing::Test {
protected:
    void SetUp() override {
        Server& s = Server::get();
        ASSERT_EQ(s.error, "");
        window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_default_size(GTK_WINDOW(window), 200, 100);
        gtk_window_move(GTK_WINDOW(window), 40, 30);
        // Realizing creates the X window without mapping it. The cache is attached in between, so
        // it is already there when the window is mapped.
        gtk_widget_realize(window);
        cache = std::make_unique<FrameCache>(window, kNoRecheck);
        gtk_widget_show(window);
        s.settle();
        ASSERT_TRUE(gtk_widget_get_mapped(window));
        // The id by which the other client addresses the window over its own connection.
        xid = GDK_WINDOW_XID(gtk_widget_get_window(window));
    }
    void TearDown() override {
        // The cache was made for this window, so it goes first. Settling afterwards keeps leftover
        // events out of the next test.
        cache.reset();
        if (window) gtk_widget_destroy(window);
        Server::get().settle();
    }

    // The yardstick: GDK's own answer, which does not pass through the cache or its counter.
    GdkRectangle asked_directly() const {
        GdkRectangle r{};
        gdk_window_get_frame_extents(gtk_widget_get_window(window), &r);
        return r;
    }

    GtkWidget* window = nullptr;
    std::unique_ptr<FrameCache> cache;
    ::Window xid = 0;
};

TEST_F(WindowGeometry, FrameIsAskedOnceWhileNothingChanges) {
    Server& s = Server::get();
    const auto first = cache->frame();
    ASSERT_TRUE(first);
    EXPECT_TRUE(same(*first, asked_directly())) << text(*first);
    // Nothing frames the window yet, so its frame is just the position and size given in SetUp.
    EXPECT_TRUE(same(*first, GdkRectangle{40, 30, 200, 100})) << text(*first);
    const auto asked = cache->asked();
    // Running the event loop with nothing changed must not make the cache forget its answer.
    s.settle();
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(same(*cache->frame(), *first));
    EXPECT_EQ(cache->asked(), asked);
}

// The cases build on one another: each starts from the geometry the one before left behind, so
// they cannot be reordered or dropped singly. The resize, for example, expects 300,200 because the
// move put the window there.
TEST_F(WindowGeometry, EveryChangeOfTheFrameIsInTheNextAnswer) {
    Server& s = Server::get();
    Display* o = s.other;
    ::Window frame = 0, outer = 0;
    struct Case {
        const char* what;
        std::function<void()> change;
        GdkRectangle expected;  // x < 0: only forgotten, the frame stays
    };
    // The extents are left, right, top, bottom. With {4, 4, 20, 4} around a 250x120 window the
    // width is 250+4+4 = 258 and the height 120+20+4 = 144; the position is 39-4 = 35 and 65-20 =
    // 45.
    const std::vector<Case> cases = {
        {"moved by another client", [&] { XMoveWindow(o, xid, 300, 200); }, {300, 200, 200, 100}},
        {"resized by another client", [&] { XResizeWindow(o, xid, 250, 120); }, {300, 200, 250, 120}},
        {"moved through GTK", [&] { gtk_window_move(GTK_WINDOW(window), 60, 70); }, {60, 70, 250, 120}},
        {"put in a window manager's frame",
         [&] {
             // The other client plays window manager with a plain window. From here the expected
             // frame is this window's rectangle, no longer the GTK window's own.
             frame = XCreateSimpleWindow(o, s.root(), 100, 50, 400, 300, 0, 0, 0);
             XMapWindow(o, frame);
             XReparentWindow(o, xid, frame, 10, 30);
         },
         {100, 50, 400, 300}},
        // No synthetic configure event: the client hears nothing of it.
        {"the frame moved, the client not told", [&] { XMoveWindow(o, frame, 500, 400); }, {500, 400, 400, 300}},
        {"the frame resized", [&] { XResizeWindow(o, frame, 420, 330); }, {500, 400, 420, 330}},
        {"the window moved inside its frame", [&] { XMoveWindow(o, xid, 4, 20); }, {500, 400, 420, 330}},
        {"the frame put inside another window",
         [&] {
             // With two windows around it, the outermost one below the root counts, hence 20,10
             // and 900x700.
             outer = XCreateSimpleWindow(o, s.root(), 20, 10, 900, 700, 0, 0, 0);
             XMapWindow(o, outer);
             XReparentWindow(o, frame, outer, 5, 5);
         },
         {20, 10, 900, 700}},
        {"that window moved", [&] { XMoveWindow(o, outer, 30, 40); }, {30, 40, 900, 700}},
        // GDK takes the window's own position less the extents, when a
        // window manager announces them: the window is at 30+5+4, 40+5+20.
        {"the frame's extents announced",
         [&] { s.set_cardinals(xid, "_NET_FRAME_EXTENTS", {4, 4, 20, 4}); },
         {35, 45, 258, 144}},
        {"the frame's extents withdrawn", [&] { XDeleteProperty(o, xid, s.atom("_NET_FRAME_EXTENTS")); },
         {30, 40, 900, 700}},
        {"a root window property changed", [&] { s.set_cardinals(s.root(), "_NET_VIRTUAL_ROOTS", {}); }, {-1, 0, 0, 0}},
        {"back on the root window", [&] { XReparentWindow(o, xid, s.root(), 600, 300); }, {600, 300, 250, 120}},
    };
    // The loop dereferences the answer without checking it, so there must be one to begin with.
    ASSERT_TRUE(cache->frame());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Taken before the counters are read, so a question asked by this call is not charged to
        // the change.
        const auto before = *cache->frame();
        const auto asked = cache->asked();
        const auto generation = cache->generation();
        c.change();
        s.settle();
        ASSERT_TRUE(gtk_widget_get_mapped(window));
        const auto after = cache->frame();
        ASSERT_TRUE(after);
        EXPECT_GT(cache->generation(), generation);
        // Exactly one: a change may cause several events, but they only void the held answer, and
        // the next call asks once.
        EXPECT_EQ(cache->asked(), asked + 1);
        EXPECT_TRUE(same(*after, asked_directly())) << text(*after) << " against " << text(asked_directly());
        const GdkRectangle expected = c.expected.x < 0 ? before : c.expected;
        EXPECT_TRUE(same(*after, expected)) << text(*after) << " against " << text(expected);
        // The shell answers the window's position with the frame's origin.
        int gx = 0, gy = 0;
        gtk_window_get_position(GTK_WINDOW(window), &gx, &gy);
        EXPECT_EQ(gx, after->x);
        EXPECT_EQ(gy, after->y);
        // And held again.
        cache->frame();
        EXPECT_EQ(cache->asked(), asked + 1);
    }
    // Takes the frame inside it along. The GTK window is spared because the last case put it back
    // on the root window.
    XDestroyWindow(o, outer);
}

// Moves the window while it is hidden: an answer kept from before would still say 40,30 instead of
// 80,90.
TEST_F(WindowGeometry, AnUnmappedWindowHasNoFrameAndAMappedOneIsAskedAgain) {
    Server& s = Server::get();
    ASSERT_TRUE(cache->frame());
    gtk_widget_hide(window);
    s.settle();
    EXPECT_FALSE(cache->frame());
    gtk_window_move(GTK_WINDOW(window), 80, 90);
    gtk_widget_show(window);
    s.settle();
    const auto frame = cache->frame();
    ASSERT_TRUE(frame);
    EXPECT_TRUE(same(*frame, asked_directly())) << text(*frame);
    EXPECT_EQ(frame->x, 80);
    EXPECT_EQ(frame->y, 90);
}

TEST_F(WindowGeometry, ARecheckAsksAgainWithoutAnEvent) {
    // With a recheck interval of zero a held answer is already too old at the next call, so two
    // calls make two questions though no event is handled between them.
    FrameCache always(window, 0);
    ASSERT_TRUE(always.frame());
    ASSERT_TRUE(always.frame());
    EXPECT_EQ(always.asked(), 2u);
}

GdkRectangle work_area_of(const Monitor& m) {
    return {m.work_area.x, m.work_area.y, m.work_area.width, m.work_area.height};
}

// Needs no window, so it does without the fixture and checks the server's start itself.
TEST(MonitorGeometry, EveryChangeOfTheMonitorsIsInTheNextAnswer) {
    Server& s = Server::get();
    ASSERT_EQ(s.error, "");
    GdkDisplay* display = gdk_display_get_default();
    GdkScreen* screen = gdk_display_get_default_screen(display);
    GdkMonitor* monitor = gdk_display_get_monitor(display, 0);
    ASSERT_NE(monitor, nullptr);
    MonitorCache cache(display, kNoRecheck);

    ASSERT_EQ(cache.monitors().size(), static_cast<std::size_t>(gdk_display_get_n_monitors(display)));
    EXPECT_TRUE(same(work_area_of(cache.monitors()[0]), GdkRectangle{0, 0, 1280, 800}));
    s.settle();
    cache.monitors();
    // Three calls so far, with the events handled in between, and a single question.
    EXPECT_EQ(cache.asked(), 1u);

    struct Case {
        const char* what;
        std::function<void()> change;
        GdkRectangle work_area;  // of the first monitor afterwards; x < 0: the same
    };
    // These too run in order. The cases that emit a signal by hand change nothing real, so the
    // work area stays and only the counters show that the cache took notice.
    const std::vector<Case> cases = {
        {"a panel took the screen's top", [&] { s.set_cardinals(s.root(), "_NET_WORKAREA", {0, 28, 1280, 772}); },
         {0, 28, 1280, 772}},
        {"another desktop's work area became current",
         [&] {
             // Two desktops of four values each. Index 1 selects the second group, 64, 0, 1216,
             // 800. Both properties change before the cache is asked, which must still cost one
             // question.
             s.set_cardinals(s.root(), "_NET_WORKAREA", {0, 28, 1280, 772, 64, 0, 1216, 800});
             s.set_cardinals(s.root(), "_NET_CURRENT_DESKTOP", {1});
         },
         {64, 0, 1216, 800}},
        {"the screen's monitors changed", [&] { g_signal_emit_by_name(screen, "monitors-changed"); }, {-1, 0, 0, 0}},
        {"the screen's size changed", [&] { g_signal_emit_by_name(screen, "size-changed"); }, {-1, 0, 0, 0}},
        {"a monitor was added", [&] { g_signal_emit_by_name(display, "monitor-added", monitor); }, {-1, 0, 0, 0}},
        {"a monitor was removed", [&] { g_signal_emit_by_name(display, "monitor-removed", monitor); }, {-1, 0, 0, 0}},
        {"a monitor's scale changed", [&] { g_object_notify(G_OBJECT(monitor), "scale-factor"); }, {-1, 0, 0, 0}},
        {"the work areas went away", [&] { XDeleteProperty(s.other, s.root(), s.atom("_NET_WORKAREA")); },
         {0, 0, 1280, 800}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto before = work_area_of(cache.monitors()[0]);
        const auto asked = cache.asked();
        const auto generation = cache.generation();
        c.change();
        s.settle();
        const auto& after = cache.monitors();
        ASSERT_FALSE(after.empty());
        EXPECT_GT(cache.generation(), generation);
        EXPECT_EQ(cache.asked(), asked + 1);
        const GdkRectangle expected = c.work_area.x < 0 ? before : c.work_area;
        EXPECT_TRUE(same(work_area_of(after[0]), expected)) << text(work_area_of(after[0]));
        // Described afresh from GDK's first monitor, to show that the cached entry is what a
        // direct question gives now.
        const Monitor direct = describe_monitor(monitor);
        EXPECT_TRUE(same(work_area_of(after[0]), work_area_of(direct))) << text(work_area_of(direct));
        cache.monitors();
        EXPECT_EQ(cache.asked(), asked + 1);
    }
    // Put back for whatever runs next in this process.
    s.set_cardinals(s.root(), "_NET_CURRENT_DESKTOP", {0});
    // The last case deleted this property, so it is created anew, with one desktop's values again.
    s.set_cardinals(s.root(), "_NET_WORKAREA", {0, 0, kScreenW, kScreenH});
    s.settle();
}

}  // namespace
}  // namespace qv::platform::gtk
