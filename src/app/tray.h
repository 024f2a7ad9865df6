// The tray icon and its four-item menu.
#pragma once

#include <string>
#include <vector>

#include "app/app.h"

namespace qv::app {

// The menu, in order: ids and texts.
std::vector<platform::MenuItem> menu_items();

// What a chosen item does; an unknown id does nothing.
void on_item(App& app, const std::string& id);

// Creates the tray icon with the default window icon and the menu. False
// with *error set when the shell cannot make it or there is no icon.
bool build(App& app, std::string* error);
// As build; a failure throws, ending the set-up step with the shell's error.
void build_or_throw(App& app);

}  // namespace qv::app
