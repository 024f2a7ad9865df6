#include "core/toml_depth.h"

#include <vector>

namespace qv::core {
namespace {

// Skips a quoted string that starts at text[i] (a quote); returns the index
// just past it, or text.size() when it never ends.
std::size_t skip_string(std::string_view text, std::size_t i) {
    const char q = text[i];
    const bool basic = q == '"';
    const bool multi = text.substr(i, 3) == std::string_view(basic ? "\"\"\"" : "'''");
    std::size_t j = i + (multi ? 3 : 1);
    while (j < text.size()) {
        const char c = text[j];
        if (basic && c == '\\') {
            j += 2;
            continue;
        }
        if (!multi && c == '\n') return j;  // an unended one-line string: the parser refuses it
        if (c == q) {
            if (!multi) return j + 1;
            if (text.substr(j, 3) == std::string_view(basic ? "\"\"\"" : "'''")) {
                j += 3;
                // Up to two more quotes close the string as its own content.
                for (int k = 0; k < 2 && j < text.size() && text[j] == q; ++k) ++j;
                return j;
            }
        }
        ++j;
    }
    return j;
}

}  // namespace

bool toml_depth_within(std::string_view text, std::size_t max_depth) {
    struct Open {
        std::size_t depth;  // of the inline table or array
        bool table;
    };
    std::vector<Open> open;       // inline tables and arrays still open
    std::size_t table_base = 0;   // the parts of the last table header
    std::size_t dots = 0;         // dots of the key being read: its parts less one
    bool line_start = true;
    bool in_header = false;
    bool in_value = false;        // reading a value: its dots (1.5, a time) are no keys
    const auto base = [&] { return in_header ? 0 : open.empty() ? table_base : open.back().depth; };

    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        switch (c) {
            case ' ':
            case '\t':
            case '\r':
                ++i;
                continue;
            case '\n':
                if (open.empty()) {
                    dots = 0;
                    in_value = false;
                }
                line_start = true;
                ++i;
                continue;
            case '#':
                while (i < text.size() && text[i] != '\n') ++i;
                continue;
            case '"':
            case '\'':
                i = skip_string(text, i);
                line_start = false;
                continue;
            case '.':
                if (!in_value && base() + ++dots + 1 > max_depth) return false;
                break;
            case '=':
                if (base() + dots + 1 > max_depth) return false;
                in_value = true;
                break;
            case ',':
                dots = 0;
                in_value = open.empty() || !open.back().table;
                break;
            case '[':
                if (line_start && open.empty()) {
                    // A table header, "[a.b]" or "[[a.b]]": the keys below it
                    // sit under its parts.
                    in_header = true;
                    dots = 0;
                    if (i + 1 < text.size() && text[i + 1] == '[') ++i;
                    break;
                }
                [[fallthrough]];
            case '{': {
                const std::size_t depth = base() + dots + 1;
                if (depth > max_depth) return false;
                open.push_back({depth, c == '{'});
                dots = 0;
                in_value = c == '[';
                break;
            }
            case ']':
                if (in_header) {
                    in_header = false;
                    table_base = dots + 1;
                    dots = 0;
                    if (i + 1 < text.size() && text[i + 1] == ']') ++i;
                    break;
                }
                [[fallthrough]];
            case '}':
                if (!open.empty()) open.pop_back();
                dots = 0;
                in_value = true;  // what closed was a value
                break;
            default:
                break;  // key and value characters: the chain goes on
        }
        line_start = false;
        ++i;
    }
    return true;
}

}  // namespace qv::core
