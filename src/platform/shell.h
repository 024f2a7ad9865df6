// The window shell as the back end sees it: one narrow interface with a
// GTK/WebKitGTK implementation (src/platform/gtk) and a recording fake
// (src/platform/fake) for tests. Nothing here names a GUI toolkit type.
//
// Units: sizes handed to set_inner_size are logical pixels; every position,
// size, frame and work area read back is in physical pixels (logical times
// the scale factor), which is what the placement arithmetic works in.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/outlet.h"
#include "core/page_bridge.h"

namespace qv::platform {

struct Rect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

struct Monitor {
    std::string name;
    Rect frame;      // physical pixels
    Rect work_area;  // physical pixels: the frame less panels and docks
    double scale = 1.0;
};

struct PointF {
    double x = 0;
    double y = 0;
};

struct PointI {
    int x = 0;
    int y = 0;
};

struct SizeI {
    int width = 0;
    int height = 0;
};

// The bridge's values live in the ground (core/page_bridge.h); the shell
// and its callers keep naming them here.
using core::kEmbeddedOrigin;
using core::kEmbeddedScheme;
using core::kMainWindow;
using core::BuiltJson;
using core::Caller;
using core::CommandHandler;
using core::CommandResult;
using core::Gate;
using core::Listener;
using core::Reply;

struct WindowSpec {
    std::string label;
    std::string title;
    std::string url;  // absolute URL, or a path served from the embedded assets
    double width = 0;   // logical
    double height = 0;  // logical
    bool resizable = true;
    bool visible = true;
    bool decorations = true;
    bool transparent = false;
    bool always_on_top = false;
    bool shadow = true;
};

// A rectangle of a window's drawn area in logical pixels, with the radius of
// its two left and its two right corners.
struct ShapeRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    int left_radius = 0;
    int right_radius = 0;
};

// The two X selections a text can be offered in: the clipboard (Ctrl+C /
// Ctrl+V) and the primary selection (select / middle click).
enum class Selection { clipboard, primary };

struct Icon {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;  // width * height * 4 bytes, rows top to bottom
};

struct MenuItem {
    std::string id;
    std::string text;
};

// A folder-picker dialog for one folder.
struct FolderDialog {
    std::string parent;                       // label of the window it belongs to
    std::string title;
    std::optional<std::string> start_folder;  // none: wherever the toolkit chooses
};
// The chosen folder as a URI (the shell does not interpret it), or nothing
// when the dialog was cancelled or closed.
using FolderChosen = std::function<void(std::optional<std::string> uri)>;

// A top-level window of another program on the desktop, as the window
// manager lists it.
struct DesktopWindow {
    std::uint64_t id = 0;             // the X window
    std::optional<std::int64_t> pid;  // the process it says it belongs to
};

// A question for the user in a message dialog.
struct MessageDialog {
    std::string parent;                // label of the window it belongs to
    std::string title;
    std::string text;                  // the question
    std::string detail;                // what follows it, may be empty
    std::vector<std::string> buttons;  // left to right
    std::string default_button;
};
// The text of the button the user chose, or nothing when the dialog was
// closed without one.
using DialogAnswered = std::function<void(std::optional<std::string> button)>;

// The desktop around the panel: other programs' windows and the panel's
// message dialogs. The window shell implements it; the panel hands it to the
// feature that raises terminal windows and asks the user.
class Desktop {
public:
    virtual ~Desktop() = default;

    // Main thread. Without a desktop to ask (or a shell that does not know one) each
    // answers nothing.
    //
    // The top-level windows of the desktop's programs, in the window
    // manager's order; nothing when the desktop cannot be read.
    virtual std::optional<std::vector<DesktopWindow>> desktop_windows() { return std::nullopt; }
    // The top-level window that holds the X window `id` (the window itself
    // or the ancestor the window manager manages); nothing when it is gone.
    virtual std::optional<std::uint64_t> desktop_window_holding(std::uint64_t id) {
        (void)id;
        return std::nullopt;
    }
    // Asks the window manager to make the window the active one: raised,
    // focused, its desktop switched to. False when it could not ask.
    virtual bool activate_desktop_window(std::uint64_t id) {
        (void)id;
        return false;
    }
    // Shows a message dialog, modal and transient for its parent window, and
    // returns at once; `done` is called once, on the main thread, with the
    // answer.
    virtual void ask(const MessageDialog& dialog, DialogAnswered done) {
        (void)dialog;
        if (done) done(std::nullopt);
    }
};

// The whole window shell, as the panel (src/app) drives it. Features get
// only the Outlet part of it (events, posting, the opener) and, from the
// panel, the few other operations one of them needs (the Desktop, the folder
// dialog, a restart).
class Shell : public core::Outlet, public core::EventBinder, public Desktop {
public:
    ~Shell() override = default;

    // --- Bridge (emit, post and open: see core::Outlet) ----------------------
    // Global listener, never removed. Page events are delivered on one bridge
    // thread in arrival order.
    void listen(std::string_view event, Listener listener) override = 0;
    virtual void set_command_handler(CommandHandler handler) = 0;
    virtual void set_gate(Gate gate) = 0;

    // --- Windows (main thread only) ----------------------------------------
    virtual bool create_window(const WindowSpec& spec, std::string* error) = 0;
    virtual bool has_window(std::string_view label) = 0;
    virtual bool set_inner_size(std::string_view label, double width, double height) = 0;
    virtual bool set_outer_position(std::string_view label, PointI position) = 0;
    virtual std::optional<PointI> outer_position(std::string_view label) = 0;
    virtual std::optional<SizeI> outer_size(std::string_view label) = 0;
    virtual std::optional<double> scale_factor(std::string_view label) = 0;
    virtual std::optional<Monitor> current_monitor(std::string_view label) = 0;
    virtual std::optional<std::vector<Monitor>> available_monitors() = 0;
    virtual std::optional<PointF> cursor_position() = 0;
    virtual bool set_focus(std::string_view label) = 0;
    // The window keeps the keyboard, but its content gives up its own focus
    // (set_focus gives it back). A web view holding the focus keeps
    // refreshing with the display even when nothing on it changes.
    virtual bool release_content_focus(std::string_view label) = 0;
    virtual bool show(std::string_view label) = 0;
    virtual bool set_visible_on_all_workspaces(std::string_view label, bool visible) = 0;
    // What a transparent window draws. Where the screen has no compositor
    // (so transparent pixels would come out black) the window is cut to
    // these rectangles; with a compositor they change nothing. Empty: no cut.
    virtual void set_drawn_area(std::string_view label, std::vector<ShapeRect> rects) {
        (void)label;
        (void)rects;
    }
    // Called on the main thread with true when the window gains keyboard
    // focus and false when it loses it.
    virtual void on_focus_changed(std::string_view label, std::function<void(bool)> fn) = 0;
    // Shows a folder-picker dialog, modal and transient for the parent window
    // (kept above it when that window is kept above others), and returns at
    // once. `done` is called once, on the main thread, when the dialog
    // closes. Each call shows a dialog of its own.
    virtual void choose_folder(const FolderDialog& dialog, FolderChosen done) = 0;

    // Main thread. Offers the text in that selection until another program
    // takes it.
    virtual void set_selection_text(Selection which, std::string text) {
        (void)which;
        (void)text;
    }
    // Main thread. Asks for the text in that selection; `done` gets it (or
    // nothing when the selection is empty or holds no text) on the main
    // thread, later.
    virtual void request_selection_text(Selection which, std::function<void(std::optional<std::string>)> done) {
        (void)which;
        if (done) done(std::nullopt);
    }

    // --- Tray and application ----------------------------------------------
    virtual void set_default_window_icon(const Icon& icon) = 0;
    virtual std::optional<Icon> default_window_icon() = 0;
    virtual bool create_tray(const Icon& icon, const std::vector<MenuItem>& items,
                             std::function<void(const std::string& id)> on_item,
                             std::string* error) = 0;

    // Runs setup on the main thread before any event is processed, then the
    // event loop. Returns false with *error set when setup fails.
    virtual bool run(const std::function<bool(std::string* error)>& setup,
                     std::string* error) = 0;
    // Ends the process with this status at once: output is flushed, no static
    // destructors run (background threads may still hold state).
    [[noreturn]] virtual void exit(int status) = 0;
    // Starts the application again in place of this process, after an
    // update was installed. Does not return when it succeeds; false with
    // *error set when it could not.
    virtual bool restart(std::string* error) = 0;
};

}  // namespace qv::platform
