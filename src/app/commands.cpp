/*
 * Answers one command call: admission first, then the argument text, then routing by name. The
 * opener's own commands are served here, each decoding its field, asking the config scope and only
 * then calling the opener. Any other name goes to the registrar, and an empty answer from it
 * becomes "not found". Refusals come back as failed results with a message.
 */
#include "app/commands.h"

#include <filesystem>
#include <optional>

#include "config/permissions.h"
#include "core/json_decode.h"

namespace qv::app {
namespace {

using json = nlohmann::json;
using platform::CommandResult;

CommandResult ok_null() { return {true, "null"}; }

// An absent argument object counts as an empty one.
std::optional<json> parse_args(std::string_view text) {
    // The search gives npos for empty text and for text of blanks alone, so both skip the parser.
    if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) return json::object();
    auto value = json_decode::parse_strict(text);
    // A literal null also means no arguments; a parse failure stays empty so that dispatch can
    // report it.
    if (value && value->is_null()) return json::object();
    return value;
}

CommandResult open_url(const Opener& opener, std::string_view name, const json& args) {
    std::string url;
    json_decode::Fields f(args);
    f.required("url", url);
    if (!f.ok()) return core::arg_error(name, f.failed_key());
    if (!config::open_url_allowed(url)) return core::fail("not allowed to open url " + url);
    // Calling an empty std::function would throw, so an unset opener is answered as a failure to
    // open.
    if (!opener.open || !opener.open(url)) return core::fail("failed to open " + url);
    return ok_null();
}

CommandResult open_path(const Opener& opener, std::string_view name, const json& args) {
    std::string path;
    json_decode::Fields f(args);
    f.required("path", path);
    if (!f.ok()) return core::arg_error(name, f.failed_key());
    // Revealing opens the folder that holds the item, so that folder is what
    // must lie within the scope (the staff root's own parent does not).
    auto allowed = name == kRevealItem ? config::reveal_folder_allowed(path, opener.home)
                                       : config::open_path_allowed(path, opener.home);
    if (!allowed) return core::fail("not allowed to open path " + path);
    // Opens the path the scope check returned, not the text that was asked for.
    if (!opener.open || !opener.open(*allowed)) return core::fail("failed to open " + path);
    return ok_null();
}

}  // namespace

CommandResult dispatch(const core::Registrar& doors, const Opener& opener, const platform::Caller& caller,
                       std::string_view name, std::string_view args_json) {
    if (!config::admitted(caller))
        return core::fail("command " + std::string(name) + " not allowed for this window or origin");

    auto args = parse_args(args_json);
    if (!args) return core::fail("invalid args for command `" + std::string(name) + "`: not one JSON object");

    if (name == kOpenUrl) return open_url(opener, name, *args);
    if (name == kOpenPath || name == kRevealItem) return open_path(opener, name, *args);
    // The opener's names are compared first, so a door's command under one of them is not reached.
    if (auto answer = doors.run_command(caller, name, *args)) return std::move(*answer);
    return core::fail("command " + std::string(name) + " not found");
}

}  // namespace qv::app
