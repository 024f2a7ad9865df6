#include "pty/door.h"

#include "pty/events.h"
#include "pty/folder_picker.h"
#include "shared/login_path.h"

namespace qv::pty {

void attach(core::Registrar& r, PanelLinks panel) {
    // The login shell is asked ahead of time, so the page's first questions
    // about the agents do not wait for it.
    shared::login_path::prefetch();
    init(r);
    auto& picker = r.own<Picker>(r.outlet(), std::move(panel));
    r.listen("choose-folder", [&picker](const std::string& payload) { picker.on_choose_folder(payload); });
    r.announce("terminal");
}

}  // namespace qv::pty
