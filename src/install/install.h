// Installing the status-tracking hooks: the zsh hook and the Claude Code and
// Codex hooks.
#pragma once

#include "install/status.h"

namespace qv::install {

// Installs (or reinstalls) every hook and returns what is installed
// afterwards. Safe to call from any thread; one installation runs at a time.
Status run_install();

}  // namespace qv::install
