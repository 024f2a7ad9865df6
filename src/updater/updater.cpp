#include "updater/updater.h"

#include "core/json_decode.h"
#include "updater/check.h"

namespace qv::updater {
namespace {

void start_task(Updater& u) {
    u.runtime.spawn([&u] { download_and_announce(u); });
}

}  // namespace

std::string update_ready_payload(const std::string& version) {
    return json_decode::dump(nlohmann::ordered_json{{"version", version}});
}

void spawn_check_on_launch(Updater& u) { start_task(u); }

void check_now(Updater& u) { start_task(u); }

void check_on_open(Updater& u) {
    // The staged update waits for the user; nothing is fetched meanwhile.
    if (u.pending.has_update()) return;
    start_task(u);
}

void download_and_announce(Updater& u) {
    auto& rt = u.runtime;
    const Settings settings = rt.settings;
    CheckResult result = check(settings, &rt.cancel);
    if (std::holds_alternative<UpToDate>(result)) {
        rt.note(Level::info, "quillvane is up to date");
        return;
    }
    if (auto* failure = std::get_if<Failure>(&result)) {
        rt.note(Level::warning, "update check failed: " + failure->error);
        return;
    }
    UpdateRecord record = std::get<Offer>(std::move(result)).record;
    rt.note(Level::info, "downloading quillvane update " + record.current_version + " -> " + record.version);
    Downloaded downloaded = download(settings, record, &rt.cancel);
    if (!downloaded.bytes) {
        rt.note(Level::warning, "update check failed: " + downloaded.error);
        return;
    }
    const std::string version = record.version;
    u.pending.put(StagedUpdate{std::move(record), std::move(*downloaded.bytes)});
    rt.note(Level::info, "quillvane " + version + " downloaded; awaiting user restart");
    u.shell.emit("update-ready", update_ready_payload(version));
}

void apply(Updater& u) {
    auto& rt = u.runtime;
    auto staged = u.pending.take();
    if (!staged) {
        rt.note(Level::warning, "apply-update received with no staged update");
        return;
    }
    InstallResult result = rt.installer ? rt.installer(staged->record, staged->bytes)
                                        : InstallResult{false, "no installer"};
    staged.reset();  // the bytes are released either way
    if (!result.ok) {
        rt.note(Level::error, "update install failed: " + result.error);
        return;
    }
    std::string error;
    if (!u.shell.restart(&error)) rt.note(Level::error, "restart after the update failed: " + error);
}

void register_apply_update(core::Registrar& r, Updater& u) {
    // The payload carries nothing the back end uses.
    r.listen("apply-update", [&u](const std::string&) { u.shell.post([&u] { apply(u); }); });
}

}  // namespace qv::updater
