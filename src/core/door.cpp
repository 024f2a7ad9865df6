#include "core/door.h"

#include <algorithm>

namespace qv::core {

void Registrar::listen(std::string_view event, platform::Listener listener) {
    if (std::find(events_.begin(), events_.end(), event) != events_.end())
        throw DuplicateName("event \"" + std::string(event) + "\" is registered twice");
    events_.emplace_back(event);
    shell_.listen(event, std::move(listener));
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

}  // namespace qv::core
