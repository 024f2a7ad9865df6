// The command handler: admission (window "main", top frame, admitted
// origin) and the opener's commands. Every other command belongs to the door
// that registered it and is dispatched by its exact name.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "core/door.h"
#include "platform/shell.h"

namespace qv::app {

inline constexpr std::string_view kOpenPath = "opener:open_path";
inline constexpr std::string_view kOpenUrl = "opener:open_url";
inline constexpr std::string_view kRevealItem = "opener:reveal_item_in_dir";

struct Opener {
    // Opens a path or URL for the user; false when it could not be started.
    std::function<bool(const std::string& target)> open;
    // The home folder for the opener's scope; empty when unknown.
    std::string home;
};

// Runs the command and answers it; the caller's admission is checked first.
platform::CommandResult dispatch(const core::Registrar& doors, const Opener& opener, const platform::Caller& caller,
                                 std::string_view name, std::string_view args_json);

}  // namespace qv::app
