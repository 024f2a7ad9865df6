// The staff seats' door: seat creation, the seat app and portrait events,
// and the "set_seat_name" command.
#pragma once

#include "core/door.h"
#include "platform/shell.h"
#include "core/worker.h"

namespace qv::seats {

// Migrates the staff seats first (see seats/migrate.h), then registers, in
// this order, the listeners "staff-agent-create",
// "seat-files-list", "seat-app-content", "seat-avatar-save" and
// "seat-avatar-content", then the command "set_seat_name". The listeners
// hand their file and git work to one serial worker owned by the registrar,
// so the bridge thread never waits for it; each answers with its reply
// event to all windows. A request that does not decode gets no reply.
void attach(core::Registrar& r);
// The registering alone, with the worker given: tests hand their own to
// wait for it.
void attach_with(core::Registrar& r, core::SerialWorker& worker);

}  // namespace qv::seats
