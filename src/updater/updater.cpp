#include "updater/updater.h"

#include "core/json_decode.h"
#include "updater/check.h"

namespace qv::updater {
namespace {

void start_task(App& app) {
    app.updates.spawn([&app] { download_and_announce(app); });
}

}  // namespace

std::string update_ready_payload(const std::string& version) {
    return json_decode::dump(nlohmann::ordered_json{{"version", version}});
}

void spawn_check_on_launch(App& app) { start_task(app); }

void check_now(App& app) { start_task(app); }

void check_on_open(App& app) {
    // The staged update waits for the user; nothing is fetched meanwhile.
    if (app.pending_update.has_update()) return;
    start_task(app);
}

void download_and_announce(App& app) {
    auto& rt = app.updates;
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
    app.pending_update.put(StagedUpdate{std::move(record), std::move(*downloaded.bytes)});
    rt.note(Level::info, "quillvane " + version + " downloaded; awaiting user restart");
    app.shell.emit("update-ready", update_ready_payload(version));
}

void apply(App& app) {
    auto& rt = app.updates;
    auto staged = app.pending_update.take();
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
    if (!app.shell.restart(&error)) rt.note(Level::error, "restart after the update failed: " + error);
}

void register_apply_update(App& app) {
    // The payload carries nothing the back end uses.
    app.shell.listen("apply-update", [&app](const std::string&) { app.shell.post([&app] { apply(app); }); });
}

}  // namespace qv::updater
