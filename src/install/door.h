// The hook installation's door: the page's commands "install_hooks" and
// "hooks_status". Neither takes arguments (the handler is given the calling
// page instead), so there is nothing of theirs to decode.
#pragma once

#include "core/door.h"
#include "platform/shell.h"

namespace qv::install {

void attach(core::Registrar& r);

}  // namespace qv::install
