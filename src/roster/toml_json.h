// A TOML document as a JSON value: tables become objects, arrays arrays,
// strings, integers, floats and booleans themselves, dates and times their
// TOML text.
#pragma once

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace qv::roster {

// Nothing when the text is not valid TOML.
std::optional<nlohmann::json> toml_to_json(std::string_view text);

}  // namespace qv::roster
