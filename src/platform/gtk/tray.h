// The tray icon: an Ayatana AppIndicator (StatusNotifierItem over D-Bus, or,
// when no StatusNotifier host answers, an XEmbed GtkStatusIcon of our own)
// with a plain GtkMenu.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtk/gtk.h>

#include "platform/shell.h"

namespace qv::platform::gtk {

// A new pixbuf holding a copy of `icon`, or nullptr (with *error set) when
// its size and byte count do not agree.
GdkPixbuf* pixbuf_from_icon(const Icon& icon, std::string* error);

class Tray {
public:
    Tray() = default;
    Tray(const Tray&) = delete;
    Tray& operator=(const Tray&) = delete;
    ~Tray();

    // Writes the icon as <folder>/tray-icon.png and builds the indicator with
    // the menu items in order. Main thread only.
    bool create(const Icon& icon, const std::vector<MenuItem>& items,
                std::function<void(const std::string& id)> on_item, const std::string& folder,
                std::string* error);

private:
    struct Item {
        Tray* tray;
        std::string id;
    };
    GObject* indicator_ = nullptr;  // AppIndicator
    GtkWidget* menu_ = nullptr;
    std::vector<std::unique_ptr<Item>> items_;
    std::function<void(const std::string& id)> on_item_;

    static void activated(GtkMenuItem* item, gpointer data);
};

}  // namespace qv::platform::gtk
