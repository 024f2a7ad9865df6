/*
 * Decides whether an agent program can be started and used, and builds the JSON texts that report
 * it. Being installed is a look-up on the PATH that the given callback returns for that program.
 * probe_ready makes this check first and goes on to run a status command for openclaw alone, whose
 * output openclaw_readiness judges. ProbeGate is separate from the probe itself: callers pair
 * begin and end around it, and a mutex guards the set of running names.
 */
#include "shared/agents.h"

#include "core/json_decode.h"
#include "core/utf8.h"
#include "shared/login_path.h"

namespace qv::shared {

bool is_harness(std::string_view name) {
    for (auto h : kHarnesses)
        if (h == name) return true;
    return false;
}

bool installed_on(std::string_view path, std::string_view name) {
    if (name.empty() || name.find('/') != std::string_view::npos) return false;
    // Exactly the look-up a session's start makes, so that "installed"
    // never names a program the start would not run.
    return process::find_program(name, path).has_value();
}

bool harness_installed(std::string_view name, const LaunchPath& launch_path) {
    // Checked before the callback is called, so it is not asked for the PATH of a name that could
    // not be looked up.
    if (name.empty() || name.find('/') != std::string_view::npos) return false;
    return installed_on(launch_path(name), name);
}

bool harness_installed(std::string_view name) {
    return harness_installed(name, [](std::string_view h) { return login_path::launch_path(h); });
}

Readiness openclaw_readiness(const process::RunResult& status) {
    if (!status.started || status.timed_out) return {false, "could not run"};
    const std::string text = utf8::lossy(status.out);
    const auto value = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    // Output that is no JSON at all, empty output included, is put down to the Node version.
    if (value.is_discarded()) return {false, "needs Node \xE2\x89\xA5" "24"};
    bool model = false;
    bool usable = false;
    if (value.is_object()) {
        const auto m = value.find("defaultModel");
        // A key that is present but null counts as no model.
        model = m != value.end() && !m->is_null();
        const auto auth = value.find("auth");
        if (auth != value.end() && auth->is_object()) {
            const auto routes = auth->find("runtimeAuthRoutes");
            if (routes != auth->end() && routes->is_array()) {
                for (const auto& route : *routes) {
                    if (!route.is_object()) continue;
                    const auto s = route.find("status");
                    if (s != route.end() && s->is_string() && s->get_ref<const std::string&>() == "usable") {
                        usable = true;
                        break;
                    }
                }
            }
        }
    }
    // Both halves are needed: a default model without a usable route, or valid JSON that is not an
    // object, ends in "connect a model".
    if (model && usable) return {true, std::nullopt};
    return {false, "connect a model"};
}

Readiness probe_ready(std::string_view name, const LaunchPath& launch_path,
                      std::chrono::milliseconds openclaw_time_limit) {
    if (!harness_installed(name, launch_path)) return {false, "not installed"};
    if (name != "openclaw") return {true, std::nullopt};
    process::Command run;
    run.argv = {"openclaw", "models", "status", "--json"};
    // The same PATH as the install check, so the program run is the one that was found.
    run.path = launch_path("openclaw");
    run.time_limit = openclaw_time_limit;
    return openclaw_readiness(process::run(run));
}

bool ProbeGate::begin(std::string_view name) {
    std::lock_guard lock(mu_);
    // emplace reports false when the name is already in the set, so test and entry are one step
    // under the lock.
    return running_.emplace(name).second;
}

void ProbeGate::end(std::string_view name) {
    std::lock_guard lock(mu_);
    if (auto it = running_.find(name); it != running_.end()) running_.erase(it);
}

std::string harness_status_payload(const LaunchPath& launch_path) {
    nlohmann::ordered_json out;
    for (auto h : kHarnesses) out[std::string(h)] = harness_installed(h, launch_path);
    return json_decode::dump(out);
}

std::string harness_ready_payload(std::string_view id, const Readiness& r) {
    nlohmann::ordered_json out;
    out["id"] = std::string(id);
    out["ready"] = r.ready;
    // The key is written even without a reason, as null.
    out["reason"] = r.reason ? nlohmann::ordered_json(*r.reason) : nlohmann::ordered_json(nullptr);
    return json_decode::dump(out);
}

}  // namespace qv::shared
