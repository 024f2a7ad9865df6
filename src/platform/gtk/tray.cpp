#include "platform/gtk/tray.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <glib/gstdio.h>
#include <libayatana-appindicator/app-indicator.h>

namespace qv::platform::gtk {
namespace {

// The host looks the icon up by name in the theme path we give it.
constexpr const char* kIconName = "quillvane-tray";
constexpr const char* kIndicatorId = "quillvane";

bool write_png_atomically(GdkPixbuf* pixbuf, const std::string& path, std::string* error) {
    const std::string temp = path + ".tmp";
    GError* err = nullptr;
    if (!gdk_pixbuf_save(pixbuf, temp.c_str(), "png", &err, nullptr)) {
        *error = std::string("cannot write the tray icon: ") + (err ? err->message : "unknown error");
        g_clear_error(&err);
        g_unlink(temp.c_str());
        return false;
    }
    if (g_rename(temp.c_str(), path.c_str()) != 0) {
        *error = "cannot write the tray icon: " + std::string(std::strerror(errno));
        g_unlink(temp.c_str());
        return false;
    }
    return true;
}

void add_icon_search_path(const std::string& folder) {
    GtkIconTheme* theme = gtk_icon_theme_get_default();
    if (!theme) return;
    gchar** paths = nullptr;
    gint count = 0;
    gtk_icon_theme_get_search_path(theme, &paths, &count);
    bool present = false;
    for (gint i = 0; i < count && !present; ++i) present = folder == paths[i];
    g_strfreev(paths);
    if (!present) gtk_icon_theme_append_search_path(theme, folder.c_str());
}

// The XEmbed fallback (a tray host such as trayer, no StatusNotifier host).
// libayatana's own fallback shows its GtkStatusIcon, then hides and shows it
// again while the tray host is embedding it; GTK then thaws the new plug
// window's updates once more than it froze them, and prints a GDK critical
// at every start. This one is shown once, as created, and never hidden
// before the end.
struct QvIndicator {
    AppIndicator parent;
};
struct QvIndicatorClass {
    AppIndicatorClass parent_class;
};

void popup_menu_of(AppIndicator* indicator) {
    if (GtkMenu* menu = app_indicator_get_menu(indicator)) gtk_menu_popup_at_pointer(menu, nullptr);
}

void on_status_activate(GtkStatusIcon*, gpointer indicator) { popup_menu_of(APP_INDICATOR(indicator)); }
void on_status_popup(GtkStatusIcon*, guint, guint, gpointer indicator) { popup_menu_of(APP_INDICATOR(indicator)); }

G_GNUC_BEGIN_IGNORE_DEPRECATIONS
GtkStatusIcon* status_icon_fallback(AppIndicator* indicator) {
    const gchar* folder = app_indicator_get_icon_theme_path(indicator);
    const std::string path = std::string(folder ? folder : ".") + "/" + kIconName + ".png";
    GtkStatusIcon* icon = gtk_status_icon_new_from_file(path.c_str());
    g_signal_connect(icon, "activate", G_CALLBACK(on_status_activate), indicator);
    g_signal_connect(icon, "popup-menu", G_CALLBACK(on_status_popup), indicator);
    return icon;
}

void status_icon_unfallback(AppIndicator* indicator, GtkStatusIcon* icon) {
    g_signal_handlers_disconnect_by_data(icon, indicator);
    gtk_status_icon_set_visible(icon, FALSE);
    g_object_unref(icon);
}
G_GNUC_END_IGNORE_DEPRECATIONS

void qv_indicator_class_init(gpointer klass, gpointer) {
    auto* c = static_cast<AppIndicatorClass*>(klass);
    c->fallback = status_icon_fallback;
    c->unfallback = status_icon_unfallback;
}

GType qv_indicator_get_type() {
    static const GType type = g_type_register_static_simple(
        APP_INDICATOR_TYPE, "QuillvaneIndicator", sizeof(QvIndicatorClass), qv_indicator_class_init,
        sizeof(QvIndicator), nullptr, GTypeFlags(0));
    return type;
}

}  // namespace

GdkPixbuf* pixbuf_from_icon(const Icon& icon, std::string* error) {
    if (icon.width <= 0 || icon.height <= 0 || icon.width > 4096 || icon.height > 4096 ||
        icon.rgba.size() != static_cast<std::size_t>(icon.width) * icon.height * 4) {
        *error = "icon: " + std::to_string(icon.rgba.size()) + " bytes do not make a " +
                 std::to_string(icon.width) + "x" + std::to_string(icon.height) + " RGBA image";
        return nullptr;
    }
    GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, icon.width,
                                                  icon.height, icon.width * 4);
    g_bytes_unref(bytes);
    if (!pixbuf) *error = "icon: cannot make an image";
    return pixbuf;
}

Tray::~Tray() {
    if (indicator_) g_object_unref(indicator_);
}

bool Tray::create(const Icon& icon, const std::vector<MenuItem>& items,
                  std::function<void(const std::string& id)> on_item, const std::string& folder,
                  std::string* error) {
    if (indicator_) {
        *error = "tray: the tray icon exists already";
        return false;
    }
    GdkPixbuf* pixbuf = pixbuf_from_icon(icon, error);
    if (!pixbuf) return false;
    const std::string path = folder + "/" + kIconName + ".png";
    const bool written = write_png_atomically(pixbuf, path, error);
    g_object_unref(pixbuf);
    if (!written) return false;

    on_item_ = std::move(on_item);
    menu_ = gtk_menu_new();
    for (const auto& entry : items) {
        GtkWidget* widget = gtk_menu_item_new_with_label(entry.text.c_str());
        auto item = std::make_unique<Item>(Item{this, entry.id});
        g_signal_connect(widget, "activate", G_CALLBACK(&Tray::activated), item.get());
        items_.push_back(std::move(item));
        gtk_menu_shell_append(GTK_MENU_SHELL(menu_), widget);
    }
    gtk_widget_show_all(menu_);

    // Without a session bus or a StatusNotifier host, libayatana falls back
    // to a GtkStatusIcon (XEmbed, ours above) that nobody may show; the
    // program keeps running either way. libayatana looks for the theme path
    // in the default icon theme's search path with a loop that reads past
    // the end of the list when the folder is missing from it (a crash under
    // AddressSanitizer), so the folder is put there first.
    add_icon_search_path(folder);
    auto* indicator = static_cast<AppIndicator*>(g_object_new(qv_indicator_get_type(), "id", kIndicatorId,
                                                              "category", "ApplicationStatus", "icon-name",
                                                              kIconName, "icon-theme-path", folder.c_str(), nullptr));
    if (!indicator) {
        *error = "tray: cannot create the tray icon";
        return false;
    }
    app_indicator_set_icon_full(indicator, kIconName, nullptr);
    app_indicator_set_menu(indicator, GTK_MENU(menu_));
    app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
    indicator_ = G_OBJECT(indicator);
    return true;
}

void Tray::activated(GtkMenuItem*, gpointer data) {
    auto* item = static_cast<Item*>(data);
    if (item->tray->on_item_) item->tray->on_item_(item->id);
}

}  // namespace qv::platform::gtk
