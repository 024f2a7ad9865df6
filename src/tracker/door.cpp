#include "tracker/door.h"

#include "tracker/focus.h"
#include "tracker/tracking_consent.h"

namespace qv::tracker {

Tracking& attach(core::Registrar& r, PanelLinks panel) {
    auto& t = r.own<Tracking>(r.shell(), std::move(panel));
    start(r, t);
    r.listen("focus-terminal", [&t](const std::string& payload) { focus::on_focus_terminal(t, payload); });
    r.listen("new-terminal", [&t](const std::string& payload) { focus::on_new_terminal(t, payload); });
    // The payload is not read: any text, even one that does not parse, asks.
    r.listen("enable-tracking", [&t](const std::string&) { tracking_consent::on_enable_tracking(t); });
    r.announce("enableTracking");
    r.announce("newTerminal");
    return t;
}

}  // namespace qv::tracker
