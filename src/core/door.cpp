#include "core/door.h"

#include <algorithm>

#include "core/json_decode.h"

namespace qv::core {

void Registrar::listen(std::string_view event, platform::Listener listener) {
    if (std::find(events_.begin(), events_.end(), event) != events_.end())
        throw DuplicateName("event \"" + std::string(event) + "\" is registered twice");
    events_.emplace_back(event);
    if (std::find(late_order_.begin(), late_order_.end(), event) != late_order_.end())
        held_.emplace(std::string(event), std::move(listener));
    else
        shell_.listen(event, std::move(listener));
}

void Registrar::on_ui_ready(platform::Listener listener) { shell_.listen("ui-ready", std::move(listener)); }

void Registrar::bind_late_in_order(std::vector<std::string> events) { late_order_ = std::move(events); }

void Registrar::bind_late() {
    for (const auto& event : late_order_) {
        auto it = held_.find(event);
        if (it == held_.end()) continue;
        shell_.listen(event, std::move(it->second));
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

std::optional<platform::CommandResult> Registrar::run_command(const platform::Caller& caller, std::string_view name,
                                                              const nlohmann::json& args) const {
    auto it = commands_.find(name);
    if (it == commands_.end()) return std::nullopt;
    return it->second(caller, args);
}

platform::CommandResult arg_error(std::string_view command, std::string_view key) {
    return {false, "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
                       "`: missing, null or of the wrong type"};
}

platform::CommandResult ok_json(const nlohmann::json& value) { return {true, json_decode::dump(value)}; }
platform::CommandResult ok_json(const nlohmann::ordered_json& value) { return {true, json_decode::dump(value)}; }
platform::CommandResult fail(std::string text) { return {false, std::move(text)}; }

}  // namespace qv::core
