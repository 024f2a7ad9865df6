/*
 * Sets or removes the one "composio" server entry in the text of a JSON or a TOML configuration,
 * leaving the bytes around it as the user typed them. Each editor lets a library parse the text,
 * finds byte positions with its own small scanner, collects splices and applies them in one go.
 * The outcome is then parsed again and compared with a separately edited copy of the document; a
 * mismatch becomes a refusal. No text given means there is no file, and no entry given means
 * removal. Nothing here touches the disk: the answer is a TextEdit naming the action.
 */
#include "tools/config_text.h"

#include <algorithm>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "core/json_decode.h"

namespace qv::tools {
namespace {

using json = nlohmann::json;

// Skipped by the scanners but still counted in their positions, so that splice offsets fit the
// whole text and the mark survives an edit.
constexpr std::string_view kBom = "\xEF\xBB\xBF";

// Reasons are clauses with the file as their subject ("it is not valid JSON"); new ones should
// read the same way.
TextEdit refuse(std::string reason) {
    TextEdit e;
    e.action = TextEdit::Action::refuse;
    e.reason = std::move(reason);
    return e;
}

TextEdit unchanged() {
    TextEdit e;
    e.action = TextEdit::Action::unchanged;
    return e;
}

TextEdit write(std::string text) {
    TextEdit e;
    e.action = TextEdit::Action::write;
    e.text = std::move(text);
    return e;
}

TextEdit remove_file() {
    TextEdit e;
    e.action = TextEdit::Action::remove;
    return e;
}

// The line end the file already uses.
std::string line_end_of(std::string_view text) { return text.find("\r\n") != std::string_view::npos ? "\r\n" : "\n"; }

// One replacement of a stretch of the text.
struct Splice {
    // A half-open range of offsets into the original text; `from` equal to `to` makes a pure
    // insertion.
    std::size_t from, to;
    std::string with;
};

// All offsets refer to the text before any change, so callers need not correct them for earlier
// splices. Ranges must not overlap, or `s.from - at` would wrap around. "abcd" with {1, 2, "X"}
// and {3, 3, "Y"} gives "aXcYd".
std::string apply(std::string_view text, std::vector<Splice> splices) {
    std::sort(splices.begin(), splices.end(), [](const Splice& a, const Splice& b) { return a.from < b.from; });
    std::string out;
    std::size_t at = 0;
    for (const auto& s : splices) {
        out.append(text.substr(at, s.from - at));
        out += s.with;
        at = s.to;
    }
    out.append(text.substr(at));
    return out;
}

// --- .mcp.json ------------------------------------------------------------------

// Positions in a text that is already known to be one valid JSON value.
struct JsonScan {
    // Only a view: the text has to outlive the scan.
    std::string_view t;

    std::size_t ws(std::size_t p) const {
        while (p < t.size() && (t[p] == ' ' || t[p] == '\t' || t[p] == '\n' || t[p] == '\r')) ++p;
        return p;
    }
    // Starts on the opening quote and returns the position after the closing one. A backslash
    // takes the next character with it, so an escaped quote does not end the string: "a\"b" with
    // its outer quotes is 6 characters long and scanning it from 0 returns 6.
    std::size_t skip_string(std::size_t p) const {
        ++p;
        while (p < t.size() && t[p] != '"') p += t[p] == '\\' ? 2 : 1;
        return p + 1;
    }
    // Returns the position just past the value that starts at `p`. Braces and brackets share one
    // depth count, which is enough because the text is known to be valid. Strings are stepped over
    // whole, so a brace inside one is not counted. Numbers, true, false and null run up to white
    // space, a comma or a closing bracket.
    std::size_t skip_value(std::size_t p) const {
        if (p >= t.size()) throw std::runtime_error("truncated");
        if (t[p] == '"') return skip_string(p);
        if (t[p] == '{' || t[p] == '[') {
            int depth = 0;
            while (p < t.size()) {
                const char c = t[p];
                if (c == '"') {
                    p = skip_string(p);
                    continue;
                }
                if (c == '{' || c == '[') ++depth;
                if (c == '}' || c == ']') {
                    if (--depth == 0) return p + 1;
                }
                ++p;
            }
            throw std::runtime_error("truncated");
        }
        while (p < t.size() && !std::strchr(" \t\r\n,]}", t[p])) ++p;
        return p;
    }

    // `key_start` is at the key's opening quote and `value_end` just past the value, so the comma
    // after a member belongs to no member.
    struct Member {
        std::size_t key_start, value_start, value_end;
        std::string key;
    };
    struct Object {
        std::size_t open, close;  // the braces
        std::vector<Member> members;
    };
    // Needs `p` on an opening brace, which it does not test. Only this object's own members are
    // listed; nested values are skipped whole, and a caller wanting their members scans again from
    // `value_start`.
    Object object(std::size_t p) const {
        Object o;
        o.open = p;
        p = ws(p + 1);
        while (p < t.size() && t[p] != '}') {
            Member m;
            m.key_start = p;
            const std::size_t key_end = skip_string(p);
            m.key = json::parse(t.substr(p, key_end - p)).get<std::string>();
            p = ws(key_end);
            if (p >= t.size() || t[p] != ':') throw std::runtime_error("no colon");
            m.value_start = ws(p + 1);
            m.value_end = skip_value(m.value_start);
            o.members.push_back(std::move(m));
            p = ws(o.members.back().value_end);
            if (p < t.size() && t[p] == ',') p = ws(p + 1);
        }
        if (p >= t.size()) throw std::runtime_error("truncated");
        o.close = p;
        return o;
    }
    // The white space in front of a member's key on its own line, or none
    // when the members share lines.
    std::optional<std::string> indent_of(const Object& o) const {
        // The first member is used because only white space can stand between the opening brace
        // and its key. A line feed found before the brace means that the key shares the brace's
        // line, which counts as no indentation of its own.
        if (o.members.empty()) return std::nullopt;
        const std::size_t key = o.members.front().key_start;
        const std::size_t nl = t.rfind('\n', key);
        if (nl == std::string_view::npos || nl < o.open) return std::nullopt;
        return std::string(t.substr(nl + 1, key - nl - 1));
    }
    // The white space at the start of the line that holds position p.
    std::string line_indent(std::size_t p) const {
        const std::size_t nl = t.rfind('\n', p);
        std::size_t s = nl == std::string_view::npos ? 0 : nl + 1;
        std::size_t e = s;
        while (e < t.size() && (t[e] == ' ' || t[e] == '\t')) ++e;
        return std::string(t.substr(s, e - s));
    }
};

// Gives the first member of that name, or null. The pointer aims into `o.members`, so it holds
// only as long as that vector is left alone.
const JsonScan::Member* find(const JsonScan::Object& o, std::string_view key) {
    for (const auto& m : o.members)
        if (m.key == key) return &m;
    return nullptr;
}

// The value as the file's own style writes it: pretty with the file's
// indentation step, each new line starting at `base`; on one line when the
// file keeps its members on one line.
struct JsonStyle {
    bool compact = false;
    // One indentation step, taken from the file when it shows one.
    std::string unit = "  ";
    std::string nl = "\n";

    // The library breaks lines with a bare line feed and knows nothing of the surrounding depth,
    // so both are put in afterwards. Line feeds inside strings are escaped in its output, so each
    // one met here is a layout break. The first line gets no `base` because it follows the key:
    // {"a":1} with a base of 4 and a unit of 2 puts "a" at column 6 and the closing brace at
    // column 4.
    std::string render(const json& v, const std::string& base) const {
        if (compact) return v.dump(-1, ' ', false, json::error_handler_t::replace);
        // The library can indent with one repeated character only. A step that mixes tabs and
        // spaces, or an empty one, falls back to two spaces.
        const bool tabs = !unit.empty() && unit.find_first_not_of('\t') == std::string::npos;
        const bool spaces = !unit.empty() && unit.find_first_not_of(' ') == std::string::npos;
        const int width = tabs || spaces ? static_cast<int>(unit.size()) : 2;
        std::string text = v.dump(width, tabs ? '\t' : ' ', false, json::error_handler_t::replace);
        std::string out;
        for (char c : text) {
            if (c == '\n') {
                out += nl;
                out += base;
            } else {
                out += c;
            }
        }
        return out;
    }
    std::string sep() const { return compact ? ":" : ": "; }
};

std::string json_key(std::string_view key) { return json(std::string(key)).dump(); }

}  // namespace

// With no entry to set, a missing file, a missing "mcpServers" or a missing "composio" all answer
// `unchanged`. Otherwise exactly one splice is made and `expected` receives the same change as
// data.
TextEdit edit_mcp_json(const std::optional<std::string>& text, const std::optional<json>& entry) {
    if (!text) {
        if (!entry) return unchanged();
        // The library reads a list of pairs that begin with a string as an object, hence the
        // doubled braces.
        json doc{{"mcpServers", {{"composio", *entry}}}};
        // A file of the program's own making: keys in byte order, no final
        // line end.
        return write(doc.dump(2, ' ', false, json::error_handler_t::replace));
    }
    const auto parsed = json_decode::parse_user_file(*text);
    if (parsed.state != json_decode::UserFile::State::ok) return refuse("it is not valid JSON");
    const auto before = json_decode::to_sorted(parsed.value);
    if (!before || !before->is_object()) return refuse("its top level is not an object");
    // Edited as data beside the splices and not derived from them, so that the comparison at the
    // end is a real test of the text edit.
    json expected = *before;

    const std::string_view t = *text;
    JsonScan scan{t};
    std::vector<Splice> splices;
    try {
        const std::size_t start = scan.ws(t.starts_with(kBom) ? kBom.size() : 0);
        const auto top = scan.object(start);
        JsonStyle style;
        style.nl = line_end_of(t);
        const auto top_indent = scan.indent_of(top);
        // The first member shows the style. On its own line, its white space becomes the unit; on
        // the brace's line, the file is taken as compact. An empty object shows nothing and keeps
        // the defaults: two spaces, one member per line.
        if (top_indent) {
            style.unit = *top_indent;
        } else if (!top.members.empty()) {
            style.compact = true;
        }
        const std::string ind1 = style.compact ? "" : style.unit;
        const auto* servers_member = find(top, "mcpServers");
        if (!servers_member) {
            if (!entry) return unchanged();
            const std::string ind2 = ind1 + style.unit;
            const std::string member = style.compact
                                           ? json_key("mcpServers") + ":{" + json_key("composio") + ":" +
                                                 style.render(*entry, "") + "}"
                                           : json_key("mcpServers") + ": {" + style.nl + ind2 + json_key("composio") +
                                                 ": " + style.render(*entry, ind2) + style.nl + ind1 + "}";
            // Between the braces of an empty object there is only white space, which is replaced
            // whole. Otherwise the member goes right behind the last value, its comma first, so
            // the white space before the closing brace stays there: {"a":1} becomes
            // {"a":1,"mcpServers":{…}}.
            if (top.members.empty())
                splices.push_back({top.open + 1, top.close, style.nl + ind1 + member + style.nl});
            else
                splices.push_back({top.members.back().value_end, top.members.back().value_end,
                                   "," + (style.compact ? std::string() : style.nl + ind1) + member});
            expected["mcpServers"] = json{{"composio", *entry}};
        } else {
            // Tested before the scan because object() takes the opening brace for granted.
            if (t[servers_member->value_start] != '{') return refuse("its \"mcpServers\" is not an object");
            const auto servers = scan.object(servers_member->value_start);
            // The depth of the line that closes the servers object. When that object is empty, the
            // new key's indentation is built from it: for an object closing on a line indented by
            // 2, with a unit of 2, the key goes to column 4.
            const std::string closing = scan.line_indent(servers.close);
            const auto server_indent = scan.indent_of(servers);
            // An object written on one line inside an otherwise indented file keeps its one line.
            const bool compact = style.compact || (!server_indent && !servers.members.empty());
            JsonStyle inner = style;
            inner.compact = compact;
            const std::string ind2 = server_indent ? *server_indent : closing + style.unit;
            const auto* composio = find(servers, "composio");
            if (composio) {
                if (entry) {
                    // Only the value is replaced; the key, the colon and the spacing between them
                    // stay.
                    splices.push_back({composio->value_start, composio->value_end, inner.render(*entry, ind2)});
                    expected["mcpServers"]["composio"] = *entry;
                } else {
                    const auto& ms = servers.members;
                    const std::size_t i = static_cast<std::size_t>(composio - ms.data());
                    // A removal has to take exactly one comma along, unless the member stands
                    // alone. The first member takes the one behind it, up to the next key; a later
                    // one takes the one before it: {"a":1,"composio":2,"b":3} becomes
                    // {"a":1,"b":3}.
                    if (ms.size() == 1)
                        splices.push_back({servers.open + 1, servers.close, ""});
                    else if (i == 0)
                        splices.push_back({composio->key_start, ms[1].key_start, ""});
                    else
                        splices.push_back({ms[i - 1].value_end, composio->value_end, ""});
                    expected["mcpServers"].erase("composio");
                }
            } else {
                if (!entry) return unchanged();
                const std::string member = json_key("composio") + inner.sep() + inner.render(*entry, ind2);
                if (servers.members.empty())
                    splices.push_back({servers.open + 1, servers.close,
                                       compact ? member : style.nl + ind2 + member + style.nl + closing});
                else
                    splices.push_back({servers.members.back().value_end, servers.members.back().value_end,
                                       "," + (compact ? std::string() : style.nl + ind2) + member});
                expected["mcpServers"]["composio"] = *entry;
            }
        }
    } catch (const std::exception&) {
        // Catches the scanner's own errors and those of the JSON library alike, before any new
        // text exists.
        return refuse("it could not be read as JSON");
    }

    // Reached for a removal only after an entry was found and erased, so "mcpServers" exists and
    // the lookup adds no key. A file whose "mcpServers" was empty from the start has already been
    // answered as unchanged and is not removed.
    if (!entry && expected.size() == 1 && expected["mcpServers"].is_object() && expected["mcpServers"].empty())
        return remove_file();

    std::string out = apply(t, std::move(splices));
    // The last word on every splice: the new text must parse, and must hold the old document with
    // this one change and nothing else.
    const auto check = json_decode::parse_user_file(out);
    const auto after = check.state == json_decode::UserFile::State::ok ? json_decode::to_sorted(check.value)
                                                                       : std::nullopt;
    if (!after || *after != expected) return refuse("its \"composio\" entry cannot be changed without rewriting the rest");
    return write(std::move(out));
}

// --- config.toml --------------------------------------------------------------

namespace {

using Path = std::vector<std::string>;

// One header or one key with its value, which may span several lines.
struct Statement {
    bool header = false;
    Path path;   // a header's table; a key's full path (table + key)
    Path table;  // for a key: the table it is written in
    // `start` is the beginning of the line, indentation included, and `end` lies past its line
    // feed, so cutting from one to the other removes whole lines along with a comment at their
    // end. For a header both value offsets sit just behind the closing bracket.
    std::size_t start = 0, value_start = 0, value_end = 0, end = 0;
};

// The statements of a TOML text that toml++ has already accepted: table
// headers and key lines with where each begins and ends.
class TomlScan {
public:
    explicit TomlScan(std::string_view t) : t_(t) {}

    // Goes through the text once, carrying the latest header's path in `table` to complete the
    // keys that follow it. Blank lines and comment lines give no statement, so their bytes lie
    // between the ranges of two neighbours.
    std::vector<Statement> statements() {
        std::vector<Statement> out;
        Path table;
        std::size_t p = t_.starts_with(kBom) ? kBom.size() : 0;
        while (p < t_.size()) {
            const std::size_t line = p;
            p = blanks(p);
            if (p >= t_.size()) break;
            const char c = t_[p];
            if (c == '\n') {
                ++p;
                continue;
            }
            if (c == '\r' || c == '#') {
                p = eol(p);
                continue;
            }
            Statement s;
            s.start = line;
            if (c == '[') {
                // An array-of-tables header gives the same kind of statement as a plain one; each
                // of its elements repeats the path.
                const bool array = p + 1 < t_.size() && t_[p + 1] == '[';
                p += array ? 2 : 1;
                s.header = true;
                s.path = key(p);
                p = blanks(p);
                if (p >= t_.size() || t_[p] != ']') throw std::runtime_error("header");
                p += array ? 2 : 1;
                s.value_start = s.value_end = p;
                table = s.path;
            } else {
                s.table = table;
                s.path = table;
                // A dotted key adds all its parts: "b.c = 1" under [a] has the path a, b, c. key()
                // moves `p` behind the key as it reads.
                for (auto& k : key(p)) s.path.push_back(std::move(k));
                p = blanks(p);
                if (p >= t_.size() || t_[p] != '=') throw std::runtime_error("key");
                s.value_start = blanks(p + 1);
                s.value_end = value(s.value_start);
                p = s.value_end;
            }
            // The search for the line end starts behind the value, because a multi-line string or
            // array holds line feeds of its own.
            s.end = p = eol(p);
            out.push_back(std::move(s));
        }
        return out;
    }

private:
    std::size_t blanks(std::size_t p) const {
        while (p < t_.size() && (t_[p] == ' ' || t_[p] == '\t')) ++p;
        return p;
    }
    // Past the end of the line (a comment may end it).
    std::size_t eol(std::size_t p) const {
        const std::size_t nl = t_.find('\n', p);
        return nl == std::string_view::npos ? t_.size() : nl + 1;
    }
    bool at(std::size_t p, std::string_view s) const { return t_.substr(p).starts_with(s); }

    // Reads a dotted key from `p` and leaves `p` on the first character after it that is not
    // blank. Quotes are taken off and blanks around dots ignored, so mcp_servers . "composio" and
    // mcp_servers.composio give equal paths.
    Path key(std::size_t& p) const {
        Path parts;
        for (;;) {
            p = blanks(p);
            if (p >= t_.size()) throw std::runtime_error("key");
            std::string part;
            if (t_[p] == '"') {
                ++p;
                while (p < t_.size() && t_[p] != '"') {
                    if (t_[p] == '\\' && p + 1 < t_.size()) {
                        const char e = t_[p + 1];
                        // Only what a table name plausibly holds; any other
                        // escape keeps its backslash and so matches nothing
                        // of ours.
                        if (e == '"' || e == '\\') {
                            part += e;
                        } else {
                            part += '\\';
                            part += e;
                        }
                        p += 2;
                        continue;
                    }
                    part += t_[p++];
                }
                ++p;
            } else if (t_[p] == '\'') {
                // Single-quoted text has no escapes, so the next quote is its end.
                const std::size_t close = t_.find('\'', p + 1);
                if (close == std::string_view::npos) throw std::runtime_error("key");
                part = std::string(t_.substr(p + 1, close - p - 1));
                p = close + 1;
            } else {
                const std::size_t s = p;
                while (p < t_.size() && (std::isalnum(static_cast<unsigned char>(t_[p])) || t_[p] == '_' || t_[p] == '-'))
                    ++p;
                if (p == s) throw std::runtime_error("key");
                part = std::string(t_.substr(s, p - s));
            }
            parts.push_back(std::move(part));
            p = blanks(p);
            if (p < t_.size() && t_[p] == '.') {
                ++p;
                continue;
            }
            return parts;
        }
    }

    // Returns the position just past the value that starts at `p`. Triple quotes are tested first,
    // since their first two would otherwise pass for an empty string.
    std::size_t value(std::size_t p) const {
        if (p >= t_.size()) throw std::runtime_error("value");
        if (at(p, "\"\"\"") || at(p, "'''")) {
            const char q = t_[p];
            const bool basic = q == '"';
            p += 3;
            while (p < t_.size()) {
                // Only double-quoted text has escapes; between triple single quotes a backslash is
                // an ordinary character.
                if (basic && t_[p] == '\\') {
                    p += 2;
                    continue;
                }
                if (t_[p] == q && at(p, std::string(3, q))) {
                    p += 3;
                    // Up to two quotes may end the text itself.
                    for (int extra = 0; extra < 2 && p < t_.size() && t_[p] == q; ++extra) ++p;
                    return p;
                }
                ++p;
            }
            throw std::runtime_error("string");
        }
        if (t_[p] == '"') {
            ++p;
            while (p < t_.size() && t_[p] != '"') p += t_[p] == '\\' ? 2 : 1;
            return p + 1;
        }
        if (t_[p] == '\'') {
            const std::size_t close = t_.find('\'', p + 1);
            if (close == std::string_view::npos) throw std::runtime_error("string");
            return close + 1;
        }
        if (t_[p] == '[' || t_[p] == '{') {
            int depth = 0;
            while (p < t_.size()) {
                const char c = t_[p];
                if (c == '"' || c == '\'') {
                    p = value(p);
                    continue;
                }
                // An array may hold comments between its lines, and a bracket or quote in one must
                // not be counted.
                if (c == '#') {
                    const std::size_t nl = t_.find('\n', p);
                    p = nl == std::string_view::npos ? t_.size() : nl;
                    continue;
                }
                if (c == '[' || c == '{') ++depth;
                if (c == ']' || c == '}') {
                    if (--depth == 0) return p + 1;
                }
                ++p;
            }
            throw std::runtime_error("value");
        }
        while (p < t_.size() && !std::strchr("\r\n#,]}", t_[p])) ++p;
        while (p > 0 && (t_[p - 1] == ' ' || t_[p - 1] == '\t')) --p;
        // The scan ran up to a comment, comma or line end, then stepped back over blanks: for "a =
        // 5  # x" the value ends behind the 5. Blanks inside are kept, as a date and time
        // separated by a space needs.
        return p;
    }

    std::string_view t_;
};

// A path equal to the prefix counts. Whole parts are compared, so mcp_servers.composio.env belongs
// to the entry and mcp_servers.composio2 does not. The size test keeps std::equal within `path`.
bool starts_with_path(const Path& path, const Path& prefix) {
    return path.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), path.begin());
}

// A basic (double-quoted) TOML string.
std::string toml_string(const std::string& s) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out = "\"";
    for (const char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\f': out += "\\f"; break;
        case '\r': out += "\\r"; break;
        default:
            if (c < 0x20 || c == 0x7f) {
                out += "\\u00";
                out += kHex[c >> 4];
                out += kHex[c & 15];
            } else {
                out += ch;
            }
        }
    }
    return out + "\"";
}

// An empty key has to be quoted, like one with a dot or a space in it.
std::string toml_key(const std::string& k) {
    const bool bare = !k.empty() && std::all_of(k.begin(), k.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-';
    });
    return bare ? k : toml_string(k);
}

// Writes a node on one line. Strings have their line feeds escaped, and tables become inline ones
// by recursion, such as { A = "1" }. Other nodes are left to the TOML library's own printing.
std::string inline_value(const toml::node& node) {
    if (const auto* s = node.as_string()) return toml_string(s->get());
    if (const auto* tbl = node.as_table()) {
        if (tbl->empty()) return "{}";
        std::string out = "{ ";
        bool first = true;
        for (const auto& [k, v] : *tbl) {
            if (!first) out += ", ";
            first = false;
            out += toml_key(std::string(k.str())) + " = " + inline_value(v);
        }
        return out + " }";
    }
    std::ostringstream os;
    node.visit([&os](const auto& n) {
        // The visitor is compiled for each node type, tables included; the empty branch covers
        // that type, which has been answered above.
        if constexpr (toml::is_table<decltype(n)>) {
        } else {
            os << n;
        }
    });
    return os.str();
}

// Nested tables are written inline, so the whole entry sits under a single header. The block ends
// with a line end, ready for whatever follows.
std::string table_block(const toml::table& entry, const std::string& nl) {
    std::string out = "[mcp_servers.composio]" + nl;
    for (const auto& [k, v] : entry) out += toml_key(std::string(k.str())) + " = " + inline_value(v) + nl;
    return out;
}

// Only blank lines and "[mcp_servers]" headers: nothing of the user's.
bool nothing_but_the_servers_header(std::string_view text) {
    std::size_t p = text.starts_with(kBom) ? kBom.size() : 0;
    while (p < text.size()) {
        std::size_t nl = text.find('\n', p);
        if (nl == std::string_view::npos) nl = text.size();
        std::string_view line = text.substr(p, nl - p);
        while (!line.empty() && std::strchr(" \t\r", line.front())) line.remove_prefix(1);
        while (!line.empty() && std::strchr(" \t\r", line.back())) line.remove_suffix(1);
        // Works on the raw text, so a comment counts as the user's and so does the header in
        // another spelling, such as one with inner blanks.
        if (!line.empty() && line != "[mcp_servers]") return false;
        p = nl + 1;
    }
    return true;
}

}  // namespace

// The parsed document decides whether there is an entry; the scanned statements decide where it
// stands and whether its spelling can be edited in place. Spellings that would need other lines
// rewritten are refused.
TextEdit edit_codex_toml(const std::optional<std::string>& text, const std::optional<toml::table>& entry) {
    if (!text) {
        if (!entry) return unchanged();
        return write(table_block(*entry, "\n"));
    }
    const std::string_view t = *text;
    toml::table before;
    try {
        before = toml::parse(t);
    } catch (const toml::parse_error& e) {
        return refuse("it is not valid TOML (line " + std::to_string(e.source().begin.line) + ": " +
                      std::string(e.description()) + ")");
    } catch (const std::exception&) {
        return refuse("it is not valid TOML");
    }
    // `servers` points into this copy, so changes made through it later are changes to `expected`,
    // while `before` stays as parsed.
    toml::table expected = before;
    toml::table* servers = nullptr;
    if (auto* node = expected.get("mcp_servers")) {
        servers = node->as_table();
        if (!servers) return refuse("its \"mcp_servers\" is not a table");
    }
    const bool had = servers && servers->contains("composio");
    if (!entry && !had) return unchanged();

    std::vector<Statement> statements;
    try {
        statements = TomlScan(t).statements();
    } catch (const std::exception&) {
        return refuse("its layout could not be followed");
    }
    const Path mcp{"mcp_servers"};
    const Path owned{"mcp_servers", "composio"};
    const std::string nl = line_end_of(t);

    // Where the entry is written now: runs of statements under a
    // [mcp_servers.composio…] header, or one key line holding it inline.
    std::vector<std::pair<std::size_t, std::size_t>> runs;
    // Points into `statements`, which must not change from here on.
    const Statement* inline_entry = nullptr;
    bool in_run = false;
    for (const auto& s : statements) {
        if (s.header) {
            const bool ours = starts_with_path(s.path, owned);
            if (ours && !in_run) runs.push_back({s.start, s.end});
            // Stretches the run to the end of its latest statement. Comments and blank lines
            // between statements of a run are thereby covered, while those after its last
            // statement stay. With the headers composio, composio.env, other, composio.tools there
            // are two runs, parted by `other`.
            if (ours) runs.back().second = s.end;
            in_run = ours;
            continue;
        }
        if (in_run) {
            runs.back().second = s.end;
            continue;
        }
        if (s.path == mcp)
            return refuse("its \"mcp_servers\" table is written inline, which cannot be changed without rewriting it");
        // Matches both "composio = {…}" under [mcp_servers] and "mcp_servers.composio = {…}" above
        // all headers, since the path includes the table.
        if (s.path == owned) {
            inline_entry = &s;
        } else if (starts_with_path(s.path, owned)) {
            return refuse("its \"composio\" table is written with dotted keys, which cannot be changed without "
                          "rewriting those lines; change or remove it by hand");
        }
    }

    std::vector<Splice> splices;
    if (!runs.empty()) {
        // The new block takes the place of the first run and the remaining runs are cut, since its
        // table already holds the sub-tables they described.
        for (std::size_t i = 0; i < runs.size(); ++i)
            splices.push_back({runs[i].first, runs[i].second, i == 0 && entry ? table_block(*entry, nl) : ""});
    } else if (inline_entry) {
        // A new value leaves the key and any comment on its line in place; a removal takes the
        // whole line.
        if (entry)
            splices.push_back({inline_entry->value_start, inline_entry->value_end, inline_value(*entry)});
        else
            splices.push_back({inline_entry->start, inline_entry->end, ""});
    } else {
        // Appended after everything the user wrote.
        std::string tail;
        // First ends an unfinished last line, then adds a blank one: "a = 1" gets two line ends,
        // "a = 1" with its line feed gets one, and a text already ending in a blank line gets
        // none. At the end of the file the new header cannot capture keys of the user's, as keys
        // belong to the header above them.
        if (!t.empty() && !t.ends_with("\n")) tail += nl;
        if (!t.empty() && !t.ends_with("\n\n") && !t.ends_with("\r\n\r\n")) tail += nl;
        splices.push_back({t.size(), t.size(), tail + table_block(*entry, nl)});
    }

    if (entry) {
        if (!servers) servers = expected.insert("mcp_servers", toml::table{}).first->second.as_table();
        servers->insert_or_assign("composio", *entry);
    } else {
        // Never null here: without an entry to set, the early return has left only the case where
        // one was found inside `servers`.
        servers->erase("composio");
    }

    std::string out = apply(t, std::move(splices));
    toml::table after;
    try {
        after = toml::parse(out);
    } catch (const std::exception&) {
        return refuse("its \"composio\" table cannot be changed without rewriting the rest");
    }
    // An "mcp_servers" left empty counts the same whether it is still written
    // or went with the header that made it.
    auto without_empty_servers = [](toml::table doc) {
        if (const auto* node = doc.get("mcp_servers"); node && node->as_table() && node->as_table()->empty())
            doc.erase("mcp_servers");
        return doc;
    };
    // Any difference beyond the intended entry shows here, whichever splice caused it.
    if (without_empty_servers(after) != without_empty_servers(expected))
        return refuse("its \"composio\" table cannot be changed without rewriting the rest");
    if (!entry) {
        const auto* left = after.get("mcp_servers");
        // The parsed document says nothing of comments, so an empty one is not enough to drop the
        // file; the text itself is looked at as well.
        const bool empty = after.empty() || (after.size() == 1 && left && left->as_table() && left->as_table()->empty());
        if (empty && nothing_but_the_servers_header(out)) return remove_file();
    }
    return write(std::move(out));
}

}  // namespace qv::tools
