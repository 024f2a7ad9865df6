// What a feature may do with the window shell: tell the page (and the back
// end's own listeners) an event, run a step on the main thread, and hand a
// path or URL to the desktop's opener. The window shell implements it; a
// feature is handed this much and no more (no windows, no restart, no exit).
// What one feature needs beyond it, the panel hands to that feature's door.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "core/page_bridge.h"

namespace qv::core {

// What every opener refuses, whatever its caller admitted: an empty target,
// one starting with "-" (the opener would read it as an option) and one
// holding a NUL byte (it would be cut short).
inline bool openable(std::string_view target) {
    return !target.empty() && target.front() != '-' && target.find('\0') == std::string_view::npos;
}

// The desktop's opener as a program of its own: xdg-open (a macOS build:
// open) with the target as its one argument, through the process runner, not
// waited for. False when the target is not `openable` or the opener could
// not be started. The window shell's open() is this.
bool open_with_desktop(std::string_view target);

class Outlet {
public:
    virtual ~Outlet() = default;

    // Event payloads travel as JSON text; "null" stands for "no payload".
    //
    // Any thread. Queued in order; reaches the page and the back end's own
    // global listeners of that name.
    virtual void emit(std::string_view event, std::string payload_json = "null") = 0;
    // Any thread. As emit; `taken` runs once the page has taken the event
    // (its script call finished) or the event was dropped.
    virtual void emit_tracked(std::string_view event, std::string payload_json, std::function<void()> taken) {
        emit(event, std::move(payload_json));
        if (taken) taken();
    }
    // Any thread. As emit_tracked, for text a back-end writer built: the hot
    // path of terminal output, where checking each payload again would cost
    // most of a session's reader thread.
    virtual void emit_built(std::string_view event, BuiltJson payload, std::function<void()> taken) {
        emit_tracked(event, std::move(payload.text), std::move(taken));
    }
    // Any thread. As emit_built, for an event of one stream (a terminal
    // session: its output, replay and exit). A stream's events reach the page
    // in the order they were emitted; other streams' events, and events of no
    // stream, may pass them or be passed by them, so a session that prints
    // without pause never holds back another's echo.
    virtual void emit_stream(std::string_view event, std::string_view stream, BuiltJson payload,
                             std::function<void()> taken) {
        (void)stream;
        emit_built(event, std::move(payload), std::move(taken));
    }
    // Any thread. Runs the closure on the main thread, in posting order.
    virtual void post(std::function<void()> fn) = 0;
    // Any thread. Hands a path or URL to the desktop's opener as one
    // argument and does not wait for it. False when it is not `openable` or
    // the opener could not be started. What may be opened at all is the caller's own check.
    virtual bool open(std::string_view target) = 0;
};

}  // namespace qv::core
