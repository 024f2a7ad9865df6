// The command handler: the page's four commands and the opener's, answered
// only for window "main" on an admitted page, dispatched on the exact name.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "install/status.h"
#include "platform/shell.h"

namespace qv::commands {

inline constexpr std::string_view kOpenPath = "opener:open_path";
inline constexpr std::string_view kOpenUrl = "opener:open_url";
inline constexpr std::string_view kRevealItem = "opener:reveal_item_in_dir";

struct AvatarArgs {
    std::string prompt;
    std::optional<std::string> reference_base64;
    std::optional<std::string> background;
};

// A body's answer: the result text on success, else the error text.
struct Outcome {
    bool ok = false;
    std::string text;
};

// The bodies live with their subsystems; a body that is not installed
// answers that the command is not available.
struct Bodies {
    std::function<Outcome(const AvatarArgs&)> avatar_generate_local;
    std::function<install::Status(const platform::Caller&)> install_hooks;
    // The error text, or nothing on success.
    std::function<std::optional<std::string>(const std::string& dir, const std::string& name)> set_seat_name;
    std::function<install::Status()> hooks_status;
    // Opens a path or URL for the user; false when it could not be started.
    std::function<bool(const std::string& target)> open;
    // The home folder for the opener's scope; empty when unknown.
    std::string home;
};

// Runs the command and answers it; the caller's admission is checked first.
platform::CommandResult dispatch(const Bodies& bodies, const platform::Caller& caller, std::string_view name,
                                 std::string_view args_json);

}  // namespace qv::commands
