/*
 * Parses JSON text with repeated member names refused, converts between nlohmann's sorted and
 * ordered values, and writes values back as text. Requests go through the one-argument
 * parse_strict, which notes repeats while nlohmann builds the value; decode_record adds a message
 * saying what went wrong. Parsing with a depth limit drives UserFileBuilder instead, which stops
 * the parser at the first repeat or too-deep container. Depth counts alike there and in
 * copy_bounded: only arrays and objects use up a level.
 */
#include "core/json_decode.h"

#include <set>
#include <stdexcept>
#include <unordered_set>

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
        // Each open object has its own set, so in {"a":{"a":1},"a":2} the inner name is fine and
        // only the second outer one is a repeat.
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
        // The return value only decides whether an element is kept and cannot stop the parser, so
        // a repeat is remembered and judged after the parse.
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

// A value of the wrong type leaves out as it was, here and in the two overloads below.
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

namespace {

using ordered = nlohmann::ordered_json;

constexpr std::string_view kBom = "\xEF\xBB\xBF";

// A JSON number's decimal value in one form: sign, significant digits
// without leading or trailing zeros, and the power of ten of the first digit.
// Zero has no digits and no sign, so "-0" and "0.0" compare equal.
struct Decimal {
    bool negative = false;
    std::string digits;
    // The value is 0.DIGITS times ten to this power: 12.5 has the digits 125 and exponent 2.
    long long exponent = 0;
    bool operator==(const Decimal&) const = default;
};

Decimal decimal_of(std::string_view text) {
    Decimal d;
    std::size_t i = 0;
    if (i < text.size() && text[i] == '-') {
        d.negative = true;
        ++i;
    }
    // Leading zeros are counted here and taken off again below. For 0.0012 the digits are 00012
    // and the count is 1; dropping three zeros leaves 12 and -2, which is 0.12 times ten to the
    // -2.
    long long point = 0;  // digits before the decimal point
    bool seen_point = false;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '.') {
            seen_point = true;
        } else if (c >= '0' && c <= '9') {
            d.digits.push_back(c);
            if (!seen_point) ++point;
        } else {
            break;
        }
    }
    long long exp = 0;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        bool neg = false;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) neg = text[i++] == '-';
        // Once the exponent has reached a billion, further digits are skipped, so a very long one
        // cannot overflow; the result stays below ten billion.
        for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
            if (exp < 1'000'000'000) exp = exp * 10 + (text[i] - '0');
        if (neg) exp = -exp;
    }
    const auto first = d.digits.find_first_not_of('0');
    // A fresh Decimal drops the sign and any exponent, so 0e5 equals 0.
    if (first == std::string::npos) return Decimal{};
    d.digits.erase(0, first);
    point -= static_cast<long long>(first);
    // Trailing zeros go without touching the exponent, which is counted from the front: 1200 and
    // 1.2e3 both end as the digits 12 with exponent 4.
    d.digits.erase(d.digits.find_last_not_of('0') + 1);
    d.exponent = point + exp;
    return d;
}

// Adds a member whose name is known to be new in `object`. For the ordered
// kind this appends without the linear look-up of operator[].
template <class J>
J& append_member(J& object, std::string key, J value) {
    auto& members = object.template get_ref<typename J::object_t&>();
    if constexpr (std::is_same_v<J, ordered>) {
        // nlohmann's ordered map is a vector of pairs underneath. Appending there skips the
        // search, so a name already present would be stored twice. The returned reference holds
        // until the next append to the same object.
        auto& list = static_cast<std::vector<std::pair<const std::string, ordered>>&>(members);
        list.emplace_back(std::move(key), std::move(value));
        return list.back().second;
    } else {
        return members.emplace(std::move(key), std::move(value)).first->second;
    }
}

// Builds the value from the parser's events, refusing a repeated member name
// and nesting beyond the limit before anything deeper is built.
template <class J>
class UserFileBuilder {
public:
    UserFileBuilder(J& value, bool& numbers_exact, std::size_t max_depth)
        : value_(value), numbers_exact_(numbers_exact), max_depth_(max_depth) {}

    bool null() { return put(nullptr); }
    bool boolean(bool v) { return put(v); }
    bool number_integer(std::int64_t v) { return put(v); }
    bool number_unsigned(std::uint64_t v) { return put(v); }
    bool number_float(double v, const std::string& text) {
        // Compares the text with how the double would be written. 1.50 is written 1.5 and both
        // give the digits 15, so it is exact; a whole number too large for 64 bits also arrives
        // here and may lose digits.
        if (numbers_exact_ && decimal_of(text) != decimal_of(J(v).dump())) numbers_exact_ = false;
        return put(v);
    }
    bool string(std::string& v) { return put(std::move(v)); }
    bool binary(typename J::binary_t&) { return false; }
    bool start_object(std::size_t) { return open(J::object()); }
    bool key(std::string& k) {
        // Returning false ends the parse. The set takes its copy first, since the name is then
        // moved into key_ to wait for its value.
        if (!keys_.back().insert(k).second) return false;
        key_ = std::move(k);
        return true;
    }
    bool end_object() {
        keys_.pop_back();
        open_.pop_back();
        return true;
    }
    bool start_array(std::size_t) { return open(J::array()); }
    bool end_array() {
        open_.pop_back();
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

    bool too_deep() const { return too_deep_; }

private:
    // Puts a value where the events have got to: as the root when nothing is open, at the end of
    // an open array, or under key_. open() keeps the returned pointer as the next container to
    // fill.
    template <class V>
    J* insert(V&& v) {
        if (open_.empty()) {
            value_ = J(std::forward<V>(v));
            return &value_;
        }
        J& top = *open_.back();
        if (top.is_array()) {
            top.push_back(J(std::forward<V>(v)));
            return &top.back();
        }
        // key() refused a name this object has already.
        return &append_member(top, std::move(key_), J(std::forward<V>(v)));
    }
    template <class V>
    bool put(V&& v) {
        insert(std::forward<V>(v));
        return true;
    }
    bool open(J container) {
        // Checked before inserting, so with a limit of 2 the text [[1]] passes and the third
        // bracket of [[[1]]] is refused with two containers open. A limit of 0 admits only
        // scalars.
        if (open_.size() >= max_depth_) {
            too_deep_ = true;
            return false;
        }
        // Asked before the move, which leaves container null.
        const bool object = container.is_object();
        open_.push_back(insert(std::move(container)));
        if (object) keys_.emplace_back();
        return true;
    }

    J& value_;
    bool& numbers_exact_;
    std::size_t max_depth_;
    // The containers being filled, outermost first. A container grows only while it is the
    // innermost open one, so no vector holding an open child reallocates and the pointers stay
    // good.
    std::vector<J*> open_;
    std::vector<std::unordered_set<std::string>> keys_;
    // One slot is enough under nesting, as opening a container uses up its name before the first
    // inner key arrives.
    std::string key_;
    bool too_deep_ = false;
};

// Copies `from` into `to` one level at a time; false as soon as a container
// would lie deeper than `depth_left` more levels.
template <class To, class From>
bool copy_bounded(const From& from, To& to, std::size_t depth_left) {
    using nlohmann::detail::value_t;
    switch (from.type()) {
    case value_t::object:
        // Even an empty container needs one level for itself: with depth_left 1, [1] is copied,
        // but in [[1]] the inner array is reached with 0 and fails.
        if (depth_left == 0) return false;
        to = To::object();
        for (auto it = from.begin(); it != from.end(); ++it) {
            To member;
            if (!copy_bounded(it.value(), member, depth_left - 1)) return false;
            append_member(to, it.key(), std::move(member));
        }
        return true;
    case value_t::array:
        if (depth_left == 0) return false;
        to = To::array();
        for (const auto& element : from) {
            To copy;
            if (!copy_bounded(element, copy, depth_left - 1)) return false;
            to.push_back(std::move(copy));
        }
        return true;
    case value_t::string:
        to = from.template get_ref<const std::string&>();
        return true;
    case value_t::boolean:
        to = from.template get<bool>();
        return true;
    // The number kinds are kept apart because a detour through double would turn 9007199254740993
    // into 9007199254740992.
    case value_t::number_integer:
        to = from.template get<std::int64_t>();
        return true;
    case value_t::number_unsigned:
        to = from.template get<std::uint64_t>();
        return true;
    case value_t::number_float:
        to = from.template get<double>();
        return true;
    case value_t::binary:
        to = To::binary(from.get_binary());
        return true;
    case value_t::null:
    case value_t::discarded:
        break;
    }
    to = nullptr;
    return true;
}

}  // namespace

std::optional<json> parse_strict(std::string_view text, std::size_t max_depth) {
    json value;
    bool numbers_exact = true;
    UserFileBuilder<json> builder(value, numbers_exact, max_depth);
    if (!json::sax_parse(text.begin(), text.end(), &builder, nlohmann::detail::input_format_t::json,
                         /*strict=*/true, /*ignore_comments=*/false))
        return std::nullopt;
    return value;
}

std::optional<ordered> to_ordered(const json& value, std::size_t max_depth) {
    ordered out;
    if (!copy_bounded(value, out, max_depth)) return std::nullopt;
    return out;
}

std::optional<json> to_sorted(const ordered& value, std::size_t max_depth) {
    json out;
    if (!copy_bounded(value, out, max_depth)) return std::nullopt;
    return out;
}

UserFile parse_user_file(std::string_view text, std::size_t max_depth) {
    UserFile out;
    if (text.starts_with(kBom)) {
        out.bom = true;
        text.remove_prefix(kBom.size());
    }
    // The builder writes straight into out, so a parse that stops halfway leaves a partial value
    // and perhaps a cleared flag there; the failure branch resets both.
    UserFileBuilder<ordered> builder(out.value, out.numbers_exact, max_depth);
    const bool ok = ordered::sax_parse(text.begin(), text.end(), &builder, nlohmann::detail::input_format_t::json,
                                       /*strict=*/true, /*ignore_comments=*/false);
    if (ok) {
        out.state = UserFile::State::ok;
    } else {
        out.state = builder.too_deep() ? UserFile::State::too_deep : UserFile::State::invalid;
        out.value = nullptr;
        out.numbers_exact = true;
    }
    return out;
}

std::optional<json> parse_user_value(std::string_view text, std::size_t max_depth) {
    if (text.starts_with(kBom)) text.remove_prefix(kBom.size());
    return parse_strict(text, max_depth);
}

std::string dump_user_file(const ordered& value, bool bom) {
    std::string text = bom ? std::string(kBom) : std::string();
    // The third argument keeps non-ASCII characters as they are instead of escaping them, and
    // replace puts U+FFFD for invalid UTF-8 where the default would throw.
    text += value.dump(2, ' ', false, ordered::error_handler_t::replace);
    text.push_back('\n');
    return text;
}

std::string dump(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

std::string dump(const nlohmann::ordered_json& value) {
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// --- Records of text members, with the message that names what did not fit

namespace {

const char* text_type_name(const json& v) {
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
std::optional<std::string> first_duplicate_member(std::string_view text) {
    std::vector<std::set<std::string>> open;
    std::optional<std::string> dup;
    auto callback = [&](int, json::parse_event_t event, json& parsed) {
        if (event == json::parse_event_t::object_start) open.emplace_back();
        if (event == json::parse_event_t::object_end && !open.empty()) open.pop_back();
        // Only the first repeat in text order is kept: {"a":1,"b":2,"b":3,"a":4} gives b.
        if (event == json::parse_event_t::key && !open.empty() && !open.back().insert(parsed.get<std::string>()).second &&
            !dup)
            dup = parsed.get<std::string>();
        return true;
    };
    const json parsed = json::parse(text.begin(), text.end(), callback, false);
    (void)parsed;
    return dup;
}

// Stores one member and returns nothing, or returns the message. A required field is written
// through required_out and an optional one through optional_out, so the matching pointer must be
// set.
std::optional<std::string> take_text(const json& v, const TextField& f) {
    if (v.is_null()) {
        if (f.required) return std::string("invalid type: null, expected a string for field `") + f.name + "`";
        f.optional_out->reset();
        return std::nullopt;
    }
    if (!v.is_string())
        return std::string("invalid type: ") + text_type_name(v) + ", expected a string for field `" + f.name + "`";
    if (f.required)
        *f.required_out = v.get<std::string>();
    else
        *f.optional_out = v.get<std::string>();
    return std::nullopt;
}

}  // namespace

std::optional<std::string> decode_record(std::string_view payload, std::string_view record,
                                         const std::vector<TextField>& fields) {
    const std::string expected = "struct " + std::string(record);
    auto value = parse_strict(payload);
    if (!value) {
        // parse_strict gives no reason, so a second parse with exceptions on fetches nlohmann's
        // own message. Text that passes here was refused for a repeated name, which the next step
        // looks up.
        try {
            const json parsed = json::parse(payload.begin(), payload.end());
            (void)parsed;
        } catch (const json::exception& e) {
            return std::string(e.what());
        }
        if (auto dup = first_duplicate_member(payload)) return "duplicate field `" + *dup + "`";
        return "invalid JSON for " + expected;
    }
    if (value->is_array()) {
        // By position the length must match exactly, so an optional field is left out by writing
        // null: with three fields, ["a",null] fails with length 2.
        if (value->size() != fields.size())
            return "invalid length " + std::to_string(value->size()) + ", expected " + expected + " with " +
                   std::to_string(fields.size()) + " elements";
        for (std::size_t i = 0; i < fields.size(); ++i)
            if (auto err = take_text((*value)[i], fields[i])) return err;
        return std::nullopt;
    }
    if (!value->is_object()) return std::string("invalid type: ") + text_type_name(*value) + ", expected " + expected;
    // Walks the declared fields, not the payload, so the message names the first misfit in
    // declaration order. Fields before it already hold their new values by then.
    for (const auto& f : fields) {
        auto it = value->find(f.name);
        if (it == value->end()) {
            if (f.required) return std::string("missing field `") + f.name + "`";
            f.optional_out->reset();
            continue;
        }
        if (auto err = take_text(*it, f)) return err;
    }
    return std::nullopt;
}

}  // namespace qv::json_decode
