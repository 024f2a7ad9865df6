// The GTK folder-picker dialog behind Shell::choose_folder.
#pragma once

#include <gtk/gtk.h>

#include "platform/shell.h"

namespace qv::platform::gtk {

// Shows a folder chooser for one folder, modal and transient for `parent`
// (may be null) and kept above other windows when `keep_above`, and returns
// at once; `done` gets the chosen folder's URI, or nothing, when the dialog
// is answered or closed. Main thread only.
void show_folder_dialog(GtkWindow* parent, bool keep_above, const FolderDialog& dialog, FolderChosen done);

}  // namespace qv::platform::gtk
