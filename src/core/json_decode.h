// One strict decoder for every request the page sends: exactly one JSON
// value followed only by JSON white space, no member name twice in any
// object, members of the declared types. Unknown members are ignored; an
// absent or null optional member means "not given". Handlers work on the
// decoded records and never pick at raw JSON.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace qv::json_decode {

using json = nlohmann::json;

// The whole text as one JSON value, or nothing when it is not strictly valid.
std::optional<json> parse_strict(std::string_view text);

// The same, and nothing also when the value is nested deeper than
// `max_depth` arrays and objects: for text from outside whose value is later
// copied, dumped or written into a user's file, each of which recurses once
// per level.
std::optional<json> parse_strict(std::string_view text, std::size_t max_depth);

// Converts one JSON value to T; false when the type does not fit.
bool decode_value(const json& v, json& out);
bool decode_value(const json& v, bool& out);
bool decode_value(const json& v, double& out);
bool decode_value(const json& v, std::string& out);

// Whole numbers only: a number written with a fraction or an exponent is
// refused, as is one outside T's range.
template <class T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
bool decode_value(const json& v, T& out) {
    if (v.is_number_unsigned()) {
        const auto u = v.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return false;
        out = static_cast<T>(u);
        return true;
    }
    if (v.is_number_integer()) {
        const auto i = v.get<std::int64_t>();
        if constexpr (std::is_signed_v<T>) {
            if (i < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
                i > static_cast<std::int64_t>(std::numeric_limits<T>::max()))
                return false;
        } else {
            if (i < 0 || static_cast<std::uint64_t>(i) > std::numeric_limits<T>::max()) return false;
        }
        out = static_cast<T>(i);
        return true;
    }
    return false;
}

template <class T>
bool decode_value(const json& v, std::vector<T>& out) {
    if (!v.is_array()) return false;
    std::vector<T> items;
    items.reserve(v.size());
    for (const auto& e : v) {
        T item{};
        if (!decode_value(e, item)) return false;
        items.push_back(std::move(item));
    }
    out = std::move(items);
    return true;
}

template <class T>
bool decode_value(const json& v, std::optional<T>& out) {
    if (v.is_null()) {
        out.reset();
        return true;
    }
    T value{};
    if (!decode_value(v, value)) return false;
    out = std::move(value);
    return true;
}

// Reads the members of one object into a record:
//   Fields f(value); f.required("w", r.w).optional("offset", r.offset);
//   if (!f.ok()) ... f.failed_key() names the first member that did not fit.
class Fields {
public:
    explicit Fields(const json& value) : value_(value), ok_(value.is_object()) {}

    template <class T>
    Fields& required(const char* key, T& out) {
        if (!ok_) return note_failure(key);
        auto it = value_.find(key);
        if (it == value_.end() || it->is_null() || !decode_value(*it, out)) return fail(key);
        return *this;
    }

    template <class T>
    Fields& optional(const char* key, std::optional<T>& out) {
        if (!ok_) return note_failure(key);
        auto it = value_.find(key);
        if (it == value_.end() || it->is_null()) {
            out.reset();
            return *this;
        }
        if (!decode_value(*it, out)) return fail(key);
        return *this;
    }

    bool ok() const { return ok_; }
    const std::string& failed_key() const { return failed_key_; }

private:
    Fields& fail(const char* key) {
        ok_ = false;
        if (failed_key_.empty()) failed_key_ = key;
        return *this;
    }
    // The value was not an object: the first key asked for is the one named.
    Fields& note_failure(const char* key) {
        if (failed_key_.empty()) failed_key_ = key;
        return *this;
    }

    const json& value_;
    bool ok_;
    std::string failed_key_;
};

// Decodes payload text into a record with Decode(const json&) -> optional<R>.
template <class R, class Decode>
std::optional<R> decode_payload(std::string_view text, Decode&& decode) {
    auto value = parse_strict(text);
    if (!value) return std::nullopt;
    return decode(*value);
}

// The user's own JSON files (agent settings, hook configurations, seat and
// board files) all go through this one reader. It is as strict as
// parse_strict and in addition refuses nesting deeper than `max_depth`
// (writing back or even dumping a very deep value recurses once per level,
// and its indented form grows with the square of the depth). The value keeps
// the file's own key order so that a rewrite changes only what the program
// owns.
inline constexpr std::size_t kUserFileMaxDepth = 256;

struct UserFile {
    enum class State { ok, invalid, too_deep };
    State state = State::invalid;
    nlohmann::ordered_json value;
    // The text began with a UTF-8 byte-order mark (not part of the value).
    bool bom = false;
    // Every number writes back as the number it was read as. A number beyond
    // what a double holds exactly (12345678901234567890123) would not, and
    // such a file must not be rewritten.
    bool numbers_exact = true;

    bool ok() const { return state == State::ok; }
};

UserFile parse_user_file(std::string_view text, std::size_t max_depth = kUserFileMaxDepth);

// The same reader for a user's file that is only read, never written back
// (the agents' configuration the roster scans): the value, or nothing when
// the text is not strictly one JSON value or is nested too deeply.
std::optional<json> parse_user_value(std::string_view text, std::size_t max_depth = kUserFileMaxDepth);

// A user's file as written back: the byte-order mark when it had one, the
// value indented by two blanks, a final line feed.
std::string dump_user_file(const nlohmann::ordered_json& value, bool bom);

// The value as the other kind of nlohmann value: members in the order they
// have (ordered), or in ascending byte order (sorted). Nothing when it is
// nested deeper than `max_depth`, as the copy recurses once per level.
std::optional<nlohmann::ordered_json> to_ordered(const json& value, std::size_t max_depth = kUserFileMaxDepth);
std::optional<json> to_sorted(const nlohmann::ordered_json& value, std::size_t max_depth = kUserFileMaxDepth);

// Serializes with invalid UTF-8 replaced, so text from file names never throws.
std::string dump(const json& value);
std::string dump(const nlohmann::ordered_json& value);

// One member of a request record whose members are all text, required or
// optional (the board's requests).
struct TextField {
    const char* name;
    bool required;
    std::string* required_out = nullptr;
    std::optional<std::string>* optional_out = nullptr;
};

// Decodes `payload` as the record `record` (named in messages as "struct
// <record>"): an object by member names or an array by position, strictly
// (one JSON value, no member twice). Nothing on success, else the message.
std::optional<std::string> decode_record(std::string_view payload, std::string_view record,
                                         const std::vector<TextField>& fields);

}  // namespace qv::json_decode
