#include "platform/gtk/folder_dialog.h"

#include <gdk/gdkx.h>

#include <cstdio>
#include <exception>
#include <utility>

namespace qv::platform::gtk {
namespace {

struct Pending {
    FolderChosen done;
};

void on_response(GtkDialog* dialog, gint response, gpointer data) {
    auto* pending = static_cast<Pending*>(data);
    std::optional<std::string> uri;
    if (response == GTK_RESPONSE_ACCEPT) {
        if (gchar* chosen = gtk_file_chooser_get_uri(GTK_FILE_CHOOSER(dialog))) {
            uri = chosen;
            g_free(chosen);
        }
    }
    // Gone before the answer is handed on, so that whatever the answer does
    // next (giving the panel the focus back) is not undone by the dialog.
    FolderChosen done = std::move(pending->done);
    gtk_widget_destroy(GTK_WIDGET(dialog));
    if (!done) return;
    try {
        done(std::move(uri));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quillvane: folder dialog answer failed: %s\n", e.what());
    } catch (...) {
        std::fputs("quillvane: folder dialog answer failed\n", stderr);
    }
}

void free_pending(gpointer data, GClosure*) { delete static_cast<Pending*>(data); }

}  // namespace

void show_folder_dialog(GtkWindow* parent, bool keep_above, const FolderDialog& request, FolderChosen done) {
    // A GtkFileChooserDialog rather than GtkFileChooserNative: the panel is
    // kept above other windows, and only a dialog of our own can be kept
    // above it in turn.
    GtkWidget* widget = gtk_file_chooser_dialog_new(request.title.c_str(), parent,
                                                    GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Cancel",
                                                    GTK_RESPONSE_CANCEL, "_Select", GTK_RESPONSE_ACCEPT, nullptr);
    GtkWindow* window = GTK_WINDOW(widget);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(widget);
    gtk_dialog_set_default_response(GTK_DIALOG(widget), GTK_RESPONSE_ACCEPT);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    gtk_file_chooser_set_select_multiple(chooser, FALSE);
    if (request.start_folder) gtk_file_chooser_set_current_folder(chooser, request.start_folder->c_str());

    gtk_window_set_modal(window, TRUE);
    gtk_window_set_destroy_with_parent(window, TRUE);
    gtk_window_set_position(window, GTK_WIN_POS_CENTER_ON_PARENT);
    // Window managers keep a transient dialog above its parent only within
    // the parent's layer, or not at all: a parent kept above others would
    // cover the dialog that blocks it.
    if (keep_above) gtk_window_set_keep_above(window, TRUE);

    g_signal_connect_data(widget, "response", G_CALLBACK(&on_response), new Pending{std::move(done)},
                          &free_pending, GConnectFlags{});
    // Shown first, then presented: GTK asks for the keyboard focus only for
    // a window that is visible already and leaves a newly mapped one to the
    // window manager, which may keep it on the panel (or be absent). The
    // request carries the server's time, as for the panel: one stamped
    // "now" (0) may be refused as focus stealing.
    gtk_widget_show(widget);
    GdkWindow* gdk = gtk_widget_get_window(widget);
    gtk_window_present_with_time(window, gdk && GDK_IS_X11_WINDOW(gdk) ? gdk_x11_get_server_time(gdk) : GDK_CURRENT_TIME);
}

}  // namespace qv::platform::gtk
