#include "tracker/door.h"

#include "core/json_decode.h"

#include "tracker/focus.h"
#include "tracker/tracking_consent.h"

namespace qv::tracker {

Tracking& attach(core::Registrar& r, PanelLinks panel) {
    auto& t = r.own<Tracking>(r.outlet(), std::move(panel));
    start(r, t);
    r.listen("focus-terminal", [&t](const std::string& payload) { tracker::on_focus_terminal(t, payload); });
    r.listen("new-terminal", [&t](const std::string& payload) { tracker::on_new_terminal(t, payload); });
    // The payload is not read: any text, even one that does not parse, asks.
    r.listen("enable-tracking", [&t](const std::string&) { tracker::on_enable_tracking(t); });
    // A panel session's process exited (the terminal sessions' own event):
    // the rows it left running end with it.
    r.listen("pty-exit", [&t](const std::string& payload) {
        auto value = json_decode::parse_strict(payload);
        if (!value) return;
        std::string id;
        std::optional<std::int64_t> code;
        json_decode::Fields f(*value);
        f.required("id", id).optional("code", code);
        if (f.ok() && !id.empty()) end_panel_session(t.tracker, std::move(id), code);
    });
    r.announce("enableTracking");
    r.announce("newTerminal");
    return t;
}

}  // namespace qv::tracker
