// Creating a staff seat from the templates, and renaming one.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "core/capability.h"

namespace qv::seats {

// How long one git step of a new seat may take before it is killed.
inline constexpr std::chrono::seconds kGitStepLimit{30};

// A new seat's roster item, or why no seat was made.
struct Created {
    std::optional<core::Capability> item;
    std::string error;  // in plain words; empty when there is an item
};

// Makes the first free "agent-<n>" (n = 1 … 999) in the staff root, writes
// the templates and the two links, makes it a git repository with one
// commit, and answers the new seat's roster item. No item, and the reason,
// when there is no HOME, the staff root cannot be made, every name is taken,
// or character.md cannot be written or read back. Files already written
// stay. Each git step is killed when it runs longer than `git_limit`; a git
// step that fails is logged with its cause and the next one still runs.
Created create_staff_agent(std::chrono::milliseconds git_limit = kGitStepLimit);

// Rewrites the "name:" line of a seat's character.md. Nothing on success,
// else the error text.
std::optional<std::string> set_seat_name(std::string_view dir, std::string_view name);

}  // namespace qv::seats
