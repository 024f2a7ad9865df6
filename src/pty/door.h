// The terminal sessions' door: the session registry with its eight page
// events ("pty-spawn" ... "harness-ready"), the folder picker's
// "choose-folder", and the capability "terminal".
#pragma once

#include <functional>

#include "core/door.h"
#include "platform/shell.h"

namespace qv::pty {

// What the folder picker needs from the panel, handed over by the panel.
// Both run on the main thread.
struct PanelLinks {
    // Shows the toolkit's folder dialog over the panel (see
    // platform::Shell::choose_folder): returns at once, `done` runs once.
    std::function<void(const platform::FolderDialog&, platform::FolderChosen)> choose_folder;
    // Gives the panel the keyboard focus back, which it lost to the dialog.
    std::function<void()> focus_panel;
};

void attach(core::Registrar& r, PanelLinks panel);

}  // namespace qv::pty
