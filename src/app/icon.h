// The application's default window icon, also used for the tray: a 32 × 32
// rounded square in the panel colour with a centred green disc.
#pragma once

#include "platform/shell.h"

namespace qv::app {

platform::Icon default_window_icon();

}  // namespace qv::app
