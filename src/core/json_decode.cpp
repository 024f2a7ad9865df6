#include "core/json_decode.h"

#include <set>

namespace qv::json_decode {

std::optional<json> parse_strict(std::string_view text) {
    // nlohmann keeps the last of two equal member names; a request that names
    // a member twice is ambiguous, so the parser callback refuses it.
    std::vector<std::set<std::string>> open_objects;
    bool duplicate = false;
    auto callback = [&](int /*depth*/, json::parse_event_t event, json& parsed) {
        switch (event) {
        case json::parse_event_t::object_start:
            open_objects.emplace_back();
            break;
        case json::parse_event_t::key:
            if (!open_objects.empty() && !open_objects.back().insert(parsed.get<std::string>()).second)
                duplicate = true;
            break;
        case json::parse_event_t::object_end:
            if (!open_objects.empty()) open_objects.pop_back();
            break;
        default:
            break;
        }
        return true;
    };
    json value = json::parse(text.begin(), text.end(), callback, /*allow_exceptions=*/false,
                             /*ignore_comments=*/false);
    if (value.is_discarded() || duplicate) return std::nullopt;
    return value;
}

bool decode_value(const json& v, json& out) {
    out = v;
    return true;
}

bool decode_value(const json& v, bool& out) {
    if (!v.is_boolean()) return false;
    out = v.get<bool>();
    return true;
}

bool decode_value(const json& v, double& out) {
    if (!v.is_number()) return false;
    out = v.get<double>();
    return true;
}

bool decode_value(const json& v, std::string& out) {
    if (!v.is_string()) return false;
    out = v.get<std::string>();
    return true;
}

std::string dump(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

std::string dump(const nlohmann::ordered_json& value) {
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace qv::json_decode
