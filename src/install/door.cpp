/*
 * Registers two page commands that both answer with the installation status as JSON; install_hooks
 * also passes on the calling page's URL, which decides whether anything is installed.
 */
#include "install/door.h"

#include "install/install.h"
#include "install/status.h"

namespace qv::install {

void attach(core::Registrar& r) {
    r.command("install_hooks", [](const platform::Caller& caller, const nlohmann::json&) {
        return core::ok_json(to_json(install_hooks(caller.url)));
    });
    r.command("hooks_status",
              [](const platform::Caller&, const nlohmann::json&) { return core::ok_json(to_json(current_status())); });
}

}  // namespace qv::install
