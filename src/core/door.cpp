/*
 * Collects listeners, commands and flags, and passes listeners on to the event binder either at
 * once or later. The late order has to be set before listeners register, because listen() consults
 * it to decide whether to hold one back. bind_late() then hands over the held ones, and
 * run_command() looks commands up by name.
 */
#include "core/door.h"

#include <algorithm>

#include "core/json_decode.h"

namespace qv::core {

void Registrar::listen(std::string_view event, Listener listener) {
    // Held and bound listeners share this one list of names, so a duplicate is caught before
    // bind_late() has run.
    if (std::find(events_.begin(), events_.end(), event) != events_.end())
        throw DuplicateName("event \"" + std::string(event) + "\" is registered twice");
    events_.emplace_back(event);
    if (std::find(late_order_.begin(), late_order_.end(), event) != late_order_.end())
        held_.emplace(std::string(event), std::move(listener));
    else
        events_in_.listen(event, std::move(listener));
}

// Bypasses the duplicate check in listen(), which lets several doors answer the same event.
void Registrar::on_ui_ready(Listener listener) { events_in_.listen("ui-ready", std::move(listener)); }

void Registrar::bind_late_in_order(std::vector<std::string> events) { late_order_ = std::move(events); }

void Registrar::bind_late() {
    // Follows the late order, not the registration order: with the order {a, b}, listening to b
    // and then a still binds a first.
    for (const auto& event : late_order_) {
        auto it = held_.find(event);
        if (it == held_.end()) continue;
        events_in_.listen(event, std::move(it->second));
        // Erasing the moved-from entry keeps a second call from binding it again.
        held_.erase(it);
    }
}

bool Registrar::announced(std::string_view flag) const {
    return std::find(capabilities_.begin(), capabilities_.end(), flag) != capabilities_.end();
}

void Registrar::command(std::string_view name, CommandBody body) {
    if (commands_.count(name))
        throw DuplicateName("command \"" + std::string(name) + "\" is registered twice");
    commands_.emplace(std::string(name), std::move(body));
}

void Registrar::announce(std::string_view flag) {
    if (std::find(capabilities_.begin(), capabilities_.end(), flag) == capabilities_.end())
        capabilities_.emplace_back(flag);
}

bool Registrar::has_command(std::string_view name) const { return commands_.count(name) != 0; }

std::optional<CommandResult> Registrar::run_command(const Caller& caller, std::string_view name,
                                                              const nlohmann::json& args) const {
    auto it = commands_.find(name);
    // An unknown name gives nullopt, which the caller can tell apart from a command that ran and
    // failed.
    if (it == commands_.end()) return std::nullopt;
    return it->second(caller, args);
}

CommandResult arg_error(std::string_view command, std::string_view key) {
    return {false, "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
                       "`: missing, null or of the wrong type"};
}

CommandResult ok_json(const nlohmann::json& value) { return {true, json_decode::dump(value)}; }
CommandResult ok_json(const nlohmann::ordered_json& value) { return {true, json_decode::dump(value)}; }
CommandResult fail(std::string text) { return {false, std::move(text)}; }

}  // namespace qv::core
