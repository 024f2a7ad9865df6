// Activity tracker state: the task rows built from the hook event log.
// Registered at start-up in its empty state; the tracker fills it.
#pragma once

namespace qv::tracker {

struct Tracker {};

}  // namespace qv::tracker
