#include "updater/door.h"

#include "updater/state.h"
#include "updater/update_watch.h"
#include "updater/updater.h"

namespace qv::updater {

void attach(core::Registrar& r, PanelLinks panel) {
    auto& u = r.own<Updater>(r.outlet(), std::move(panel));
    connect_panel(u);
    if (checks_off(u)) {
        u.runtime.note(Level::info, kChecksOff);
    } else {
        start_update_watch(u);
        spawn_check_on_launch(u);
    }
    // A page that loads or reloads after the announcement went out would
    // never offer the staged update (a staged update stops further checks),
    // so every "ui-ready" hears of it again. Told again, it does not open
    // the panel again (see Updater::panel_opening).
    r.on_ui_ready([&u](const std::string&) {
        if (auto version = u.pending.staged_version()) u.outlet.emit("update-ready", update_ready_payload(*version));
    });
    // The back end hears its own announcement: the panel opens for a
    // freshly staged update.
    r.listen("update-ready", [&u](const std::string&) { on_update_ready(u); });
    register_apply_update(r, u);
}

}  // namespace qv::updater
