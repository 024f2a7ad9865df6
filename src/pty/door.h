// The terminal sessions' door: the session registry with its eight page
// events ("pty-spawn" ... "harness-ready"), the folder picker's
// "choose-folder", and the capability "terminal".
#pragma once

#include "core/door.h"
#include "platform/shell.h"

namespace qv::pty {

void attach(core::Registrar& r);

}  // namespace qv::pty
