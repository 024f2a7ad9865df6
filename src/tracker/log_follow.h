// Following the event log: reading what the hooks append, decoding each
// complete line and handing it to the row rules (tracker::apply), and
// keeping the reader's place -- the read offset, the partial line and the
// last bytes read -- through a log that is replaced, rewritten in place or
// compacted. The rows themselves are the rules' business (tracker/tracker.h).
//
// Locks: the read offset and the partial line each have their own (see
// Tracker); no file is read while the rows are locked.
#pragma once

#include "tracker/tracker.h"

namespace qv::tracker {

// Replays the tail of the log (the last 256 KiB) and sets the read position
// to its end. False when the log could not be read (nothing was applied).
bool replay(Tracker& t);

// Reads what the log gained since the last read and applies every complete
// line; true when any line changed the rows.
bool ingest(Tracker& t);

// Cuts a log larger than 4 MiB to its last 512 KiB, keeping every line that
// arrives meanwhile; also moves lines that late writers put into a replaced
// log. Only one running program compacts at a time.
void compact(Tracker& t);

}  // namespace qv::tracker
