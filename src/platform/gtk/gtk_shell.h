// The real window shell on Linux: GTK 3 windows holding WebKitGTK 4.1 web
// views, an Ayatana AppIndicator tray icon, the embedded page served through
// the custom scheme, and the page-native bridge.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/shell.h"

namespace qv::platform {

struct GtkShellOptions {
    // Lets a WebDriver session (WebKitWebDriver) drive the panel's web view.
    // Off unless the program was started with --automation.
    bool automation = false;
    // The data folder (the program passes core::data_dir()). Created 0700
    // when missing.
    // The web view keeps its persistent website data (local storage...) in
    // <data_dir>/webview; the tray icon is written there as a PNG.
    std::string data_dir;
    // Whether the web view may load this URL as a page. Asked on the main
    // thread for every navigation, the first load included, of the top frame
    // and of sub-frames alike (WebKitGTK 4.1 does not tell them apart there),
    // except documents a page makes itself (about:, data:, blob:), which
    // sub-frames may show; the top frame's response is checked again, and a
    // top-level inline document that is not admitted is replaced by the
    // window's own page. New windows are never opened. When empty, only the
    // origin of each window's own URL and the embedded origin are admitted.
    std::function<bool(std::string_view url)> allow_navigation;
};

// Forces the X11 GDK back end and initialises GTK with the program's
// arguments (GTK removes the ones it understands). Returns nullptr, after a
// line on standard error, when no display can be opened.
std::unique_ptr<Shell> make_gtk_shell(int* argc, char*** argv, GtkShellOptions options);

}  // namespace qv::platform
