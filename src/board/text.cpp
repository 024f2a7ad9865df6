#include "board/text.h"

#include <set>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "core/json_decode.h"

namespace qv::board {
namespace {

using json = nlohmann::json;

const char* type_name(const json& v) {
    switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return "boolean";
    case json::value_t::string: return "string";
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    default: return "number";
    }
}

// The first member name given twice in any object, if one is.
std::optional<std::string> duplicate_member(std::string_view text) {
    std::vector<std::set<std::string>> open;
    std::optional<std::string> dup;
    auto callback = [&](int, json::parse_event_t event, json& parsed) {
        if (event == json::parse_event_t::object_start) open.emplace_back();
        if (event == json::parse_event_t::object_end && !open.empty()) open.pop_back();
        if (event == json::parse_event_t::key && !open.empty() && !open.back().insert(parsed.get<std::string>()).second &&
            !dup)
            dup = parsed.get<std::string>();
        return true;
    };
    const json parsed = json::parse(text.begin(), text.end(), callback, false);
    (void)parsed;
    return dup;
}

std::optional<std::string> take(const json& v, const TextField& f) {
    if (v.is_null()) {
        if (f.required) return std::string("invalid type: null, expected a string for field `") + f.name + "`";
        f.optional_out->reset();
        return std::nullopt;
    }
    if (!v.is_string())
        return std::string("invalid type: ") + type_name(v) + ", expected a string for field `" + f.name + "`";
    if (f.required)
        *f.required_out = v.get<std::string>();
    else
        *f.optional_out = v.get<std::string>();
    return std::nullopt;
}

}  // namespace

std::vector<std::string> split_lines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t nl = text.find('\n', start);
        std::string_view line = text.substr(start, nl == std::string_view::npos ? text.npos : nl - start);
        if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.emplace_back(line);
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    return lines;
}

std::optional<std::string> decode_record(std::string_view payload, std::string_view record,
                                         const std::vector<TextField>& fields) {
    const std::string expected = "struct " + std::string(record);
    auto value = json_decode::parse_strict(payload);
    if (!value) {
        try {
            const json parsed = json::parse(payload.begin(), payload.end());
            (void)parsed;
        } catch (const json::exception& e) {
            return std::string(e.what());
        }
        if (auto dup = duplicate_member(payload)) return "duplicate field `" + *dup + "`";
        return "invalid JSON for " + expected;
    }
    if (value->is_array()) {
        if (value->size() != fields.size())
            return "invalid length " + std::to_string(value->size()) + ", expected " + expected + " with " +
                   std::to_string(fields.size()) + " elements";
        for (std::size_t i = 0; i < fields.size(); ++i)
            if (auto err = take((*value)[i], fields[i])) return err;
        return std::nullopt;
    }
    if (!value->is_object()) return std::string("invalid type: ") + type_name(*value) + ", expected " + expected;
    for (const auto& f : fields) {
        auto it = value->find(f.name);
        if (it == value->end()) {
            if (f.required) return std::string("missing field `") + f.name + "`";
            f.optional_out->reset();
            continue;
        }
        if (auto err = take(*it, f)) return err;
    }
    return std::nullopt;
}

}  // namespace qv::board
