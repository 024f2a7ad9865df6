// The local avatar generator's door: the command "avatar_generate_local".
#pragma once

#include <string>

#include "core/door.h"
#include "platform/shell.h"

namespace qv::avatar {

// Registers "avatar_generate_local" (prompt: text, required; referenceBase64
// and background: text, optional). The body runs on the command's own
// thread; calls are taken one at a time, since they share one working
// folder, and one that comes while another runs is answered at once that
// the generator is busy.
void attach(core::Registrar& r);
// The same with requests going to another API origin (tests).
void attach(core::Registrar& r, std::string origin);

}  // namespace qv::avatar
