#include "updater/door.h"

#include "updater/update_watch.h"
#include "updater/updater.h"

namespace qv::updater {

Updater& attach(core::Registrar& r) {
    auto& u = r.own<Updater>(r.shell());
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
        if (auto version = u.pending.staged_version()) u.shell.emit("update-ready", update_ready_payload(*version));
    });
    register_apply_update(r, u);
    return u;
}

}  // namespace qv::updater
