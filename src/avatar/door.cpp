/*
 * Answers the avatar command: it checks the arguments, takes a lock that admits one generation at
 * a time, and runs the generator inside the handler. Success goes back as JSON, failure as plain
 * text.
 */
#include "avatar/door.h"

#include <mutex>
#include <string>

#include "avatar/generate.h"
#include "core/json_decode.h"

namespace qv::avatar {
namespace {

constexpr std::string_view kCommand = "avatar_generate_local";
constexpr std::string_view kBusy = "busy: an avatar is already being generated; try again when it is done";

platform::CommandResult arg_error(std::string_view key) {
    return {false, "invalid args `" + std::string(key) + "` for command `" + std::string(kCommand) +
                       "`: missing, null or of the wrong type"};
}

}  // namespace

void attach(core::Registrar& r) { attach(r, std::string()); }

void attach(core::Registrar& r, std::string origin) {
    // Owned by the registrar, because the handler keeps a reference to it after attach returns.
    auto& one_at_a_time = r.own<std::mutex>();
    r.command(kCommand, [&one_at_a_time, origin = std::move(origin)](const platform::Caller&, const nlohmann::json& args) -> platform::CommandResult {
        Request req;
        json_decode::Fields f(args);
        f.required("prompt", req.prompt).optional("referenceBase64", req.reference_base64).optional("background", req.background);
        if (!f.ok()) return arg_error(f.failed_key());
        // The caller waits for its answer; a second request while one runs
        // would wait minutes, so it is told at once.
        std::unique_lock<std::mutex> lock(one_at_a_time, std::try_to_lock);
        // Once taken, the lock is held until the handler returns, so it covers the whole
        // generation.
        if (!lock.owns_lock()) return {false, std::string(kBusy)};
        auto out = origin.empty() ? generate_local(req) : generate_local(req, origin);
        if (!out.ok) return {false, out.text};
        // Dumping a JSON string adds the quotes and escapes: abc becomes "abc".
        return {true, json_decode::dump(nlohmann::json(out.text))};
    });
}

}  // namespace qv::avatar
