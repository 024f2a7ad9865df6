// The guards of the catalogue's openers: an item's source, an agent's
// configuration folder, a marketplace page. Only what passes its guard is
// handed to the desktop's opener (core::Outlet::open).
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/capability.h"

namespace qv::roster {

// What to open, given the scan result of the folder the page named: the
// canonical form of `path` when it is an item's own file or folder (also
// through a link) or the pack folder of one, `path` itself when it equals an
// item's path but cannot be resolved; nothing otherwise.
std::optional<std::string> known_source(std::string_view path, const std::vector<core::Capability>& items);
bool source_is_known(std::string_view path, std::string_view folder);

// "$HOME/.claude", "/.codex" or "/.gemini" for those three harnesses when the
// folder exists; nothing otherwise.
std::optional<std::filesystem::path> harness_root(std::string_view harness);

// An https URL on one of the marketplace hosts (see core/url_host.h for how
// the host is read).
bool marketplace_url_allowed(std::string_view url);

}  // namespace qv::roster
