// The tool connections' door: the page's six events for the user id, the
// connections, a seat's switched-on tools and its agent configuration.
#pragma once

#include "core/door.h"
#include "platform/shell.h"
#include "core/worker.h"

namespace qv::tools {

struct DoorOptions {
    // Runs the handlers' file work; by default a worker the registrar owns.
    // Tests hand their own to wait for it.
    core::SerialWorker* worker = nullptr;
};

// Registers, in this order: "open-composio-connect", "composio-status",
// "composio-connection-save", "composio-tools-toggle",
// "composio-configs-write", "composio-fanout-seats". Each handler decodes
// in the listener and hands its file work to one serial worker, which
// answers with the result event to all windows; a payload that does not
// decode is dropped without an answer. Every refusal carries an "error".
void attach(core::Registrar& r);
void attach(core::Registrar& r, DoorOptions options);

}  // namespace qv::tools
