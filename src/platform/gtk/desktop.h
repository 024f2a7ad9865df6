// The desktop around the panel on X: other programs' top-level windows as the
// window manager lists them (EWMH), raising one of them, and the message
// dialog that asks the user a question. Main thread only.
#pragma once

#include <gtk/gtk.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/shell.h"

namespace qv::platform::gtk {

// The windows of _NET_CLIENT_LIST (or, without a window manager, the mapped
// children of the root window) with their _NET_WM_PID; nothing when the
// display is not an X display.
std::optional<std::vector<DesktopWindow>> desktop_windows(GdkDisplay* display);

// The listed window that is `id` or one of its ancestors; nothing when `id`
// no longer exists or no listed window holds it.
std::optional<std::uint64_t> desktop_window_holding(GdkDisplay* display, std::uint64_t id);

// Asks for the window to become the active one: the _NET_ACTIVE_WINDOW
// message to the root window, as a pager sends it (source 2) with the time
// of `stamp_from` (a window of ours) and our active window. A window on
// another desktop gets that desktop shown first (_NET_CURRENT_DESKTOP): not
// every window manager switches for an activation alone.
// Without a window manager that supports it the window is raised and given
// the focus directly. False when the display is not an X display.
bool activate_desktop_window(GdkDisplay* display, GdkWindow* stamp_from, std::uint64_t id);

// A message dialog with the given buttons, modal and transient for `parent`
// (may be null), kept above when `keep_above`, shown in the middle of the
// screen; `done` gets the chosen button's text or nothing.
void show_message_dialog(GtkWindow* parent, bool keep_above, const MessageDialog& dialog, DialogAnswered done);

}  // namespace qv::platform::gtk
