// The board's door: the page events that load and save a folder's board
// files and start the synthesis job, and the "boardFiles" flag.
#pragma once

#include "core/door.h"

namespace qv::board {

void attach(core::Registrar& r);

}  // namespace qv::board
