// The board's door: the page events that load and save a folder's board
// files and start the synthesis job, and the "boardFiles" flag.
#pragma once

#include "board/synthesis.h"
#include "core/door.h"
#include "platform/shell.h"

namespace qv::board {

void attach(core::Registrar& r);
// The same with other limits for the synthesis job (tests).
void attach_with(core::Registrar& r, const SynthesisLimits& limits);

}  // namespace qv::board
