/*
 * Turns TOML text into a JSON value: the nesting is measured on the raw text, then the text is
 * parsed and the tree converted by a recursive walk. Text that is nested too deeply or does not
 * parse gives nothing.
 */
#include "roster/toml_json.h"

#include <sstream>

#include <toml++/toml.h>

#include "core/toml_depth.h"

namespace qv::roster {
namespace {

template <class T>
std::string text_of(const T& value) {
    std::ostringstream s;
    s << value;
    return s.str();
}

// The text's nesting is measured before it is parsed, so this recursion is
// bounded too.
nlohmann::json convert(const toml::node& node) {
    if (const auto* t = node.as_table()) {
        nlohmann::json o = nlohmann::json::object();
        for (const auto& [key, value] : *t) o[std::string(key.str())] = convert(value);
        return o;
    }
    if (const auto* a = node.as_array()) {
        nlohmann::json arr = nlohmann::json::array();
        for (const auto& value : *a) arr.push_back(convert(value));
        return arr;
    }
    // Each getter returns the typed value, so 3 stays an integer and 3.0 a float.
    if (const auto* s = node.as_string()) return s->get();
    if (const auto* i = node.as_integer()) return i->get();
    if (const auto* f = node.as_floating_point()) return f->get();
    if (const auto* b = node.as_boolean()) return b->get();
    // JSON has no date or time type, so these go through the library's stream output.
    if (const auto* d = node.as_date()) return text_of(d->get());
    if (const auto* tm = node.as_time()) return text_of(tm->get());
    if (const auto* dt = node.as_date_time()) return text_of(dt->get());
    return nullptr;
}

}  // namespace

std::optional<nlohmann::json> toml_to_json(std::string_view text) {
    // This has to come before the parse: running out of stack is not an exception, so the handlers
    // below could not catch it.
    if (!core::toml_depth_within(text)) return std::nullopt;
    try {
        toml::table table = toml::parse(text);
        return convert(table);
    } catch (const toml::parse_error&) {
        return std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace qv::roster
