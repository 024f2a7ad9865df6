/*
 * Turns a command name and an argument text from the page into one call of a body and one
 * CommandResult. dispatch admits the caller, parses the arguments, then compares the name with
 * each known command; the matching branch decodes its fields, runs the body and wraps the answer.
 * A success carries JSON text, a failure plain error text. No state is kept between calls: what a
 * command does depends on the Bodies passed in.
 */
#include "lib/commands.h"

#include <filesystem>

#include "config/permissions.h"
#include "core/json_decode.h"

namespace qv::commands {
namespace {

using json = nlohmann::json;
using platform::CommandResult;

CommandResult error(std::string text) { return {false, std::move(text)}; }
CommandResult ok_null() { return {true, "null"}; }

CommandResult arg_error(std::string_view command, std::string_view key) {
    return error("invalid args `" + std::string(key) + "` for command `" + std::string(command) +
                 "`: missing, null or of the wrong type");
}

CommandResult unavailable(std::string_view command) {
    return error("command " + std::string(command) + " is not available in this build");
}

CommandResult status_result(const install::Status& s) { return {true, json_decode::dump(install::to_json(s))}; }

// An absent argument object counts as an empty one.
std::optional<json> parse_args(std::string_view text) {
    // Blank text is not valid JSON, so it is caught before the parser sees it.
    if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) return json::object();
    auto value = json_decode::parse_strict(text);
    // Without this a null would reach the field decoder as something other than an object.
    if (value && value->is_null()) return json::object();
    return value;
}

}  // namespace

CommandResult dispatch(const Bodies& bodies, const platform::Caller& caller, std::string_view name,
                       std::string_view args_json) {
    // Comes before parsing and name matching, so a refused caller gets the same wording for a
    // known and an unknown command.
    if (!config::admitted(caller))
        return error("command " + std::string(name) + " not allowed for this window or origin");

    auto args = parse_args(args_json);
    // The name has not been matched yet: malformed arguments are reported even for a command that
    // does not exist.
    if (!args) return error("invalid args for command `" + std::string(name) + "`: not one JSON object");

    if (name == "hooks_status") {
        if (!bodies.hooks_status) return unavailable(name);
        return status_result(bodies.hooks_status());
    }
    if (name == "install_hooks") {
        if (!bodies.install_hooks) return unavailable(name);
        return status_result(bodies.install_hooks(caller));
    }
    if (name == "set_seat_name") {
        std::string dir, seat_name;
        json_decode::Fields f(*args);
        f.required("dir", dir).required("name", seat_name);
        // Arguments are judged before the body is looked for, so a bad key is reported even when
        // the body is not installed.
        if (!f.ok()) return arg_error(name, f.failed_key());
        if (!bodies.set_seat_name) return unavailable(name);
        // The sense is reversed here: a value is the error text, an empty optional is success.
        if (auto err = bodies.set_seat_name(dir, seat_name)) return error(*err);
        return ok_null();
    }
    if (name == "avatar_generate_local") {
        AvatarArgs a;
        json_decode::Fields f(*args);
        f.required("prompt", a.prompt).optional("referenceBase64", a.reference_base64).optional("background", a.background);
        if (!f.ok()) return arg_error(name, f.failed_key());
        if (!bodies.avatar_generate_local) return unavailable(name);
        auto out = bodies.avatar_generate_local(a);
        if (!out.ok) return error(out.text);
        // Wrapped as a JSON string so that quotes and line breaks in the text are escaped; the
        // other outcome, above, stays plain text.
        return {true, json_decode::dump(json(out.text))};
    }
    if (name == kOpenUrl) {
        std::string url;
        json_decode::Fields f(*args);
        f.required("url", url);
        if (!f.ok()) return arg_error(name, f.failed_key());
        if (!config::open_url_allowed(url)) return error("not allowed to open url " + url);
        // An opener that is not installed answers like one that could not start, not with the "not
        // available" text.
        if (!bodies.open || !bodies.open(url)) return error("failed to open " + url);
        return ok_null();
    }
    if (name == kOpenPath || name == kRevealItem) {
        std::string path;
        json_decode::Fields f(*args);
        f.required("path", path);
        if (!f.ok()) return arg_error(name, f.failed_key());
        // From here on the path returned by the check is the one opened; the page's own text only
        // goes into error messages.
        auto allowed = config::open_path_allowed(path, bodies.home);
        if (!allowed) return error("not allowed to open path " + path);
        std::string target = *allowed;
        // The scope check was made on the item itself; only then is its folder taken, so
        // /home/u/a/b.txt opens /home/u/a.
        if (name == kRevealItem) target = std::filesystem::path(target).parent_path().string();
        if (!bodies.open || !bodies.open(target)) return error("failed to open " + path);
        return ok_null();
    }
    return error("command " + std::string(name) + " not found");
}

}  // namespace qv::commands
