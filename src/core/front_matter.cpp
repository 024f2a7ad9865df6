#include "core/front_matter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>

#include "core/files.h"
#include "core/json_decode.h"
#include "core/utf8.h"

namespace qv::core {
namespace fs = std::filesystem;

namespace {

// Decodes one well-formed UTF-8 sequence at pos; 0 length when it is not one.
std::size_t decode_at(std::string_view s, std::size_t pos, char32_t& cp) {
    const auto c0 = static_cast<unsigned char>(s[pos]);
    if (c0 < 0x80) {
        cp = c0;
        return 1;
    }
    std::size_t len = 0;
    if ((c0 & 0xE0) == 0xC0)
        len = 2, cp = c0 & 0x1Fu;
    else if ((c0 & 0xF0) == 0xE0)
        len = 3, cp = c0 & 0x0Fu;
    else if ((c0 & 0xF8) == 0xF0)
        len = 4, cp = c0 & 0x07u;
    else
        return 0;
    if (s.size() - pos < len) return 0;
    for (std::size_t k = 1; k < len; ++k) {
        const auto c = static_cast<unsigned char>(s[pos + k]);
        if ((c & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (c & 0x3Fu);
    }
    return len;
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// Byte length of a white-space character that ends at `end` (exclusive).
std::size_t whitespace_before(std::string_view s, std::size_t end) {
    for (std::size_t len = 1; len <= 4 && len <= end; ++len) {
        char32_t cp = 0;
        if (decode_at(s, end - len, cp) == len) return is_white_space(cp) ? len : 0;
    }
    return 0;
}

bool is_quote(char c) { return c == '"' || c == '\''; }

}  // namespace

std::size_t whitespace_at(std::string_view text, std::size_t pos) {
    if (pos >= text.size()) return 0;
    char32_t cp = 0;
    const std::size_t len = decode_at(text, pos, cp);
    return len != 0 && is_white_space(cp) ? len : 0;
}

bool starts_with_whitespace(std::string_view text) { return whitespace_at(text) != 0; }

std::string_view trim_end(std::string_view text) {
    while (!text.empty()) {
        const std::size_t n = whitespace_before(text, text.size());
        if (n == 0) break;
        text.remove_suffix(n);
    }
    return text;
}

std::string_view trim_start(std::string_view text) {
    while (!text.empty()) {
        const std::size_t n = whitespace_at(text);
        if (n == 0) break;
        text.remove_prefix(n);
    }
    return text;
}

std::string_view trim(std::string_view text) { return trim_end(trim_start(text)); }

std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    for (;;) {
        const std::size_t lf = text.find('\n', start);
        std::string_view line = text.substr(start, lf == std::string_view::npos ? std::string_view::npos : lf - start);
        if (lf != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (lf == std::string_view::npos) break;
        start = lf + 1;
    }
    return lines;
}

std::optional<std::vector<std::string_view>> frontmatter_block(std::string_view text) {
    if (text.empty()) return std::nullopt;
    auto lines = split_lines(text);
    if (trim(lines.front()) != "---") return std::nullopt;
    std::vector<std::string_view> block;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        if (trim(lines[i]) == "---") break;
        block.push_back(lines[i]);
    }
    return block;
}

std::string unquote(std::string_view text) {
    std::string_view t = trim(text);
    while (!t.empty() && is_quote(t.front())) t.remove_prefix(1);
    while (!t.empty() && is_quote(t.back())) t.remove_suffix(1);
    return std::string(trim(t));
}

std::string scalar_value(std::string_view value, const std::vector<std::string_view>& block, std::size_t index) {
    const std::string_view v = trim(value);
    if (v.empty() || (v.front() != '|' && v.front() != '>')) return unquote(value);
    for (std::size_t i = 1; i < v.size(); ++i) {
        const char c = v[i];
        if (c != '+' && c != '-' && !(c >= '0' && c <= '9')) return unquote(value);
    }
    for (std::size_t i = index + 1; i < block.size(); ++i) {
        if (trim(block[i]).empty()) continue;
        if (starts_with_whitespace(block[i])) return std::string(trim(block[i]));
        return {};
    }
    return {};
}

std::optional<Meta> read_frontmatter_text(std::string_view text) {
    auto block = frontmatter_block(text);
    if (!block || block->empty()) return std::nullopt;
    Meta m;
    const auto& lines = *block;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        if (line.empty() || starts_with_whitespace(line)) continue;
        auto take = [&](std::string_view key, std::string& field, auto&& value_of) {
            if (!line.starts_with(key)) return false;
            if (field.empty()) field = value_of(line.substr(key.size()));
            return true;
        };
        auto plain = [](std::string_view rest) { return unquote(rest); };
        auto described = [&](std::string_view rest) { return scalar_value(rest, lines, i); };
        take("name:", m.name, plain) || take("description:", m.description, described) ||
            take("face:", m.face, plain) || take("scope:", m.scope, plain) || take("author:", m.author, plain) ||
            take("publisher:", m.author, plain) || take("creator:", m.author, plain);
    }
    if (m.name.empty()) return std::nullopt;
    return m;
}

std::optional<std::string> read_bytes(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    if (static_cast<std::uint64_t>(st.st_size) > kMaxFileBytes) return std::nullopt;
    auto r = files::read_file(path);
    if (r.state != files::ReadState::ok || r.bytes.size() > kMaxFileBytes) return std::nullopt;
    return std::move(r.bytes);
}

std::optional<std::string> read_text(const fs::path& path) {
    auto bytes = read_bytes(path);
    if (!bytes || !utf8::valid(*bytes)) return std::nullopt;
    return bytes;
}

std::optional<Meta> read_meta(const fs::path& path) {
    auto text = read_text(path);
    if (!text) return std::nullopt;
    return read_frontmatter_text(*text);
}

std::optional<nlohmann::json> read_json(const fs::path& path) {
    auto bytes = read_bytes(path);
    if (!bytes) return std::nullopt;
    // The agents' own files: through the one reader with its nesting limit.
    return json_decode::parse_user_value(*bytes);
}

std::string canonical_key(const fs::path& path) {
    // The kernel resolves the whole path in one look-up and names what it
    // found; walking it component by component costs a readlink per level,
    // which dominates a scan of thousands of skills.
    if (!path.empty()) {
        const int fd = ::open(path.c_str(), O_PATH | O_CLOEXEC);
        if (fd >= 0) {
            char buf[PATH_MAX];
            const std::string proc = "/proc/self/fd/" + std::to_string(fd);
            const ssize_t n = ::readlink(proc.c_str(), buf, sizeof buf);
            ::close(fd);
            if (n > 0 && static_cast<std::size_t>(n) < sizeof buf && buf[0] == '/') {
                std::string resolved(buf, static_cast<std::size_t>(n));
                if (!resolved.ends_with(" (deleted)")) return resolved;
            }
        }
    }
    std::error_code ec;
    fs::path c = fs::canonical(path, ec);
    if (ec) return path.native();
    return c.native();
}

std::string canonical_key(std::string_view path_text) { return canonical_key(fs::path(path_text)); }

std::optional<std::string> url_owner(std::string_view url) {
    std::string_view t = trim(url);
    while (t.ends_with(".git")) t.remove_suffix(4);
    std::string_view rest;
    if (auto p = t.find("://"); p != std::string_view::npos) {
        rest = t.substr(p + 3);
        auto slash = rest.find('/');
        if (slash == std::string_view::npos) return std::nullopt;
        rest = rest.substr(slash + 1);
    } else if (auto at = t.find('@'); at != std::string_view::npos) {
        rest = t.substr(at + 1);
        auto colon = rest.find(':');
        if (colon == std::string_view::npos) return std::nullopt;
        rest = rest.substr(colon + 1);
    } else if (auto colon = t.find(':'); colon != std::string_view::npos) {
        rest = t.substr(colon + 1);
    } else {
        rest = t;
    }
    while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
    rest = trim(rest.substr(0, rest.find('/')));
    if (rest.empty()) return std::nullopt;
    return std::string(rest);
}

std::optional<Meta> read_plugin_manifest(const fs::path& root) {
    static constexpr const char* kManifests[] = {".claude-plugin/plugin.json", ".codex-plugin/plugin.json",
                                                 ".plugin/plugin.json", "gemini-extension.json"};
    for (const char* rel : kManifests) {
        auto doc = read_json(root / rel);
        if (!doc) continue;
        Meta m;
        if (doc->is_object()) {
            auto text_of = [&](const char* key) -> std::string {
                auto it = doc->find(key);
                if (it == doc->end() || !it->is_string()) return {};
                return std::string(trim(it->get_ref<const std::string&>()));
            };
            m.name = text_of("name");
            m.description = text_of("description");
            if (auto a = doc->find("author"); a != doc->end()) {
                if (a->is_string()) {
                    m.author = std::string(trim(a->get_ref<const std::string&>()));
                } else if (a->is_object()) {
                    auto url = a->find("url");
                    std::optional<std::string> owner;
                    if (url != a->end() && url->is_string()) owner = url_owner(url->get_ref<const std::string&>());
                    if (owner) {
                        m.author = *owner;
                    } else if (auto n = a->find("name"); n != a->end() && n->is_string()) {
                        m.author = std::string(trim(n->get_ref<const std::string&>()));
                    }
                }
            }
        }
        return m;
    }
    return std::nullopt;
}

}  // namespace qv::core
