/*
 * Carries the self-update from a trigger to the restart. The launch, the tray's check and the
 * throttle lead to start_task, whose runtime task checks, downloads and stages; apply later takes
 * the staged update out on the main thread. The two sides meet in u.pending, while panel_opening
 * tells the listener of "update-ready" that a staging is fresh. Failures end in a log note, and a
 * failed install is also told to the page.
 */
#include "updater/updater.h"

#include "core/json_decode.h"
#include "updater/check.h"
#include "updater/update_watch.h"

namespace qv::updater {
namespace {

void start_task(Updater& u) {
    // The task holds a reference to u. That stays good because Updater declares runtime last, so
    // the tasks are waited for before the other members go.
    u.runtime.spawn([&u] { download_and_announce(u); });
}

}  // namespace

std::string update_ready_payload(const std::string& version) {
    return json_decode::dump(nlohmann::ordered_json{{"version", version}});
}

bool checks_off(const Updater& u) { return u.runtime.settings.endpoint.empty(); }

void spawn_check_on_launch(Updater& u) {
    if (checks_off(u)) return;
    start_task(u);
}

void check_now(Updater& u) {
    if (checks_off(u)) {
        u.runtime.note(Level::info, kChecksOff);
        return;
    }
    start_task(u);
}

void check_on_open(Updater& u) {
    // The staged update waits for the user; nothing is fetched meanwhile.
    if (checks_off(u) || u.pending.has_update()) return;
    start_task(u);
}

void stage_and_announce(Updater& u, StagedUpdate update) {
    // Copied before the move below, since the note and the payload still need it.
    const std::string version = update.record.version;
    u.pending.put(std::move(update));
    u.runtime.note(Level::info, "quillvane " + version + " downloaded; awaiting user restart");
    // Set before the emit: on_update_ready takes the flag when the news reaches it, and would
    // leave the panel closed if it were still false.
    u.panel_opening.store(true);
    u.outlet.emit("update-ready", update_ready_payload(version));
}

bool take_panel_opening(Updater& u) { return u.panel_opening.exchange(false); }

void on_update_ready(Updater& u) {
    // The same news told again to a page that (re)loads leaves the panel as
    // it is.
    if (!take_panel_opening(u)) return;
    if (u.panel.open_panel) u.outlet.post(u.panel.open_panel);
}

void connect_panel(Updater& u) {
    if (u.panel.on_panel_shown) u.panel.on_panel_shown([&u] { maybe_check(u); });
    if (u.panel.on_check_asked) u.panel.on_check_asked([&u] { check_now(u); });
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
    stage_and_announce(u, StagedUpdate{std::move(record), std::move(*downloaded.bytes)});
}

void apply(Updater& u) {
    auto& rt = u.runtime;
    // Taking empties the slot, so a second request for the same staging ends in the warning below.
    // A failed install is not put back either.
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
        u.outlet.emit("apply-update-result",
                     json_decode::dump(nlohmann::json{{"error", result.error}, {"ok", false}}));
        return;
    }
    // Without a restart link the || below stops before the call and this text is logged; with one,
    // the link may write its own reason here.
    std::string error = "the panel cannot restart";
    if (!u.panel.restart || !u.panel.restart(&error))
        rt.note(Level::error, "restart after the update failed: " + error);
}

void register_apply_update(core::Registrar& r, Updater& u) {
    // The payload carries nothing the back end uses.
    r.listen("apply-update", [&u](const std::string&) { u.outlet.post([&u] { apply(u); }); });
}

}  // namespace qv::updater
