#include "tools/state.h"

#include <sodium.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <sstream>

#include <toml++/toml.h>

#include "build_config.h"
#include "core/data_dir.h"
#include "core/files.h"
#include "core/json_decode.h"
#include "core/process.h"
#include "core/text.h"
#include "core/toml_depth.h"
#include "core/url_host.h"
#include "core/utf8.h"
#include "seats/layout.h"

namespace qv::tools {
namespace fs = std::filesystem;
using json = nlohmann::json;
using ojson = nlohmann::ordered_json;

namespace {

// Owner-only: the id is what a tool session is handed out for, and the seat
// configurations carry the session's credentials.
constexpr mode_t kPrivateFile = 0600;

// Pretty-printed with two spaces, no final line end. nlohmann's object keeps
// its keys in ascending byte order at every level.
std::string pretty(const json& value) { return value.dump(2, ' ', false, json::error_handler_t::replace); }

std::optional<std::string> new_user_id() {
    if (sodium_init() < 0) return std::nullopt;
    unsigned char bits[16];
    randombytes_buf(bits, sizeof bits);
    char hex[sizeof bits * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, bits, sizeof bits);
    return std::string(hex, sizeof bits * 2);
}

// A folder of our own that is a real folder (not a link to one elsewhere).
bool real_dir(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool remove_quietly(const fs::path& p) {
    std::error_code ec;
    fs::remove(p, ec);
    return !ec;
}

// Why a file of the user's is left as it is, for the page.
std::string refusal(const fs::path& file, std::string_view why) {
    return utf8::lossy(file.native()) + ": " + std::string(why) + "; it is left as it is";
}

std::string unreadable(const fs::path& file, int error) {
    return refusal(file, "cannot be read (" + process::error_text(error ? error : EIO) + ")");
}

std::string unwritable(const fs::path& file, int error) {
    return utf8::lossy(file.native()) + ": cannot be written (" + process::error_text(error ? error : EIO) + ")";
}

// A JSON file of the user's that is there, through the one reader of the
// user's files: the value, or why it is refused. A file whose rewrite would
// change a number (one beyond what a double holds) is refused as well.
std::optional<json_decode::UserFile> read_user_json(const fs::path& file, const files::ReadResult& r,
                                                    std::string* error) {
    if (r.state != files::ReadState::ok) {
        *error = unreadable(file, r.error);
        return std::nullopt;
    }
    auto f = json_decode::parse_user_file(r.bytes);
    switch (f.state) {
    case json_decode::UserFile::State::ok:
        break;
    case json_decode::UserFile::State::too_deep:
        *error = refusal(file, "nested deeper than " + std::to_string(json_decode::kUserFileMaxDepth) + " levels");
        return std::nullopt;
    case json_decode::UserFile::State::invalid:
        *error = refusal(file, "not valid JSON (one value, no member name twice)");
        return std::nullopt;
    }
    if (!f.numbers_exact) {
        *error = refusal(file, "holds a number that would change if written back");
        return std::nullopt;
    }
    return f;
}

}  // namespace

bool is_known_toolkit(std::string_view app) {
    return std::find(kKnownToolkits.begin(), kKnownToolkits.end(), app) != kKnownToolkits.end();
}

std::optional<fs::path> composio_user_dir() {
    if (!core::home()) return std::nullopt;
    const fs::path data = core::data_dir();
    if (!files::make_private_dir(data)) return std::nullopt;
    const fs::path user = data / "user";
    if (::mkdir(user.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
    std::error_code ec;
    if (!fs::is_directory(user, ec)) return std::nullopt;
    return user;
}

std::optional<std::string> ensure_composio_user_id() {
    const auto dir = composio_user_dir();
    if (!dir) return std::nullopt;
    const fs::path file = *dir / "id";
    auto stored = [&]() -> std::optional<std::string> {
        auto r = files::read_file(file);
        if (r.state != files::ReadState::ok) return std::nullopt;
        const auto t = core::trim_ascii(r.bytes);
        if (t.empty()) return std::nullopt;
        return std::string(t);
    };
    if (auto id = stored()) return id;
    auto id = new_user_id();
    if (!id) return std::nullopt;
    const int error = files::create_exclusive(file, *id, kPrivateFile);
    if (error == 0) return id;
    if (error == EEXIST) {
        // Another start made it meanwhile: use that one.
        if (auto theirs = stored()) return theirs;
    }
    // An empty or unreadable file is replaced.
    if (!files::write_atomic(file, *id, kPrivateFile)) return std::nullopt;
    return id;
}

Connections read_composio_connections() {
    Connections c;
    const auto dir = composio_user_dir();
    if (!dir) return c;
    const fs::path file = *dir / "connections.json";
    auto r = files::read_file(file);
    if (r.state == files::ReadState::missing) {
        c.writable = true;
        return c;
    }
    auto f = read_user_json(file, r, &c.error);
    if (!f) return c;  // kept as it is: never overwritten
    c.value = std::move(f->value);
    c.bom = f->bom;
    c.writable = true;
    return c;
}

bool write_composio_connections(const ojson& value, bool bom) {
    const auto dir = composio_user_dir();
    if (!dir) return false;
    const auto sorted = json_decode::to_sorted(value);
    if (!sorted) return false;
    std::string text = bom ? "\xEF\xBB\xBF" : "";
    text += pretty(*sorted);
    return files::write_atomic(*dir / "connections.json", text, kPrivateFile);
}

std::optional<json> composio_tool_pointer(std::string_view app) {
    if (!is_known_toolkit(app)) return std::nullopt;
    return json{{"origin", "marketplace"}, {"ref", "user/connections.json#" + std::string(app)}};
}

std::optional<fs::path> seat_tools_dir(std::string_view dir) {
    const auto seat = seats::seat_root_dir(dir);
    if (!seat) return std::nullopt;
    const fs::path tools = *seat / "tools";
    std::error_code ec;
    fs::create_directories(tools, ec);
    if (!real_dir(tools)) return std::nullopt;
    return tools;
}

std::vector<std::string> enabled_tools(const fs::path& tools_dir) {
    std::vector<std::string> out;
    for (auto app : kKnownToolkits) {
        std::error_code ec;
        if (fs::is_regular_file(tools_dir / (std::string(app) + ".json"), ec)) out.emplace_back(app);
    }
    return out;
}

void toggle_tool(const fs::path& tools_dir, std::string_view tool, bool enabled) {
    if (!is_known_toolkit(tool)) return;
    const fs::path file = tools_dir / (std::string(tool) + ".json");
    if (enabled) {
        files::write_atomic(file, pretty(*composio_tool_pointer(tool)), kPrivateFile);
    } else {
        remove_quietly(file);
    }
}

bool safe_app_name(std::string_view app) {
    return !app.empty() && app != "." && app != ".." && app.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

std::vector<std::string> seats_with_composio_tool(std::string_view app) {
    std::vector<std::string> out;
    if (!safe_app_name(app)) return out;
    const auto root = seats::staff_root();
    if (!root) return out;
    std::error_code ec;
    fs::directory_iterator it(*root, ec);
    if (ec) return out;
    const std::string file = std::string(app) + ".json";
    for (fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        const fs::path entry = *root / it->path().filename();
        std::error_code e2;
        if (!fs::is_directory(entry, e2)) continue;
        if (!fs::is_regular_file(entry / "tools" / file, e2)) continue;
        out.push_back(utf8::lossy(entry.native()));
    }
    return out;
}

bool mcp_description_allowed(const ojson& mcp) { return !(mcp.is_object() && mcp.contains("command")); }

std::optional<ojson> mcp_description(const json& mcp) { return json_decode::to_ordered(mcp, kDescriptionMaxDepth); }

WriteOutcome write_composio_claude_config(const fs::path& seat, const std::optional<ojson>& mcp) {
    const fs::path file = seat / ".mcp.json";
    WriteOutcome out;
    json_decode::UserFile f;
    f.value = ojson::object();
    auto r = files::read_file(file);
    if (r.state != files::ReadState::missing) {
        auto read = read_user_json(file, r, &out.error);
        if (!read) return out;
        f = std::move(*read);
    }
    ojson& doc = f.value;
    if (!doc.is_object()) {
        out.error = refusal(file, "its top level is not an object");
        return out;
    }
    auto servers = doc.find("mcpServers");
    if (servers == doc.end()) {
        doc["mcpServers"] = ojson::object();
        servers = doc.find("mcpServers");
    } else if (!servers->is_object()) {
        out.error = refusal(file, "its \"mcpServers\" is not an object");
        return out;
    }
    if (mcp) {
        // An older entry keeps its place; a new one follows the user's servers.
        (*servers)["composio"] = *mcp;
    } else {
        servers->erase("composio");
    }
    if (servers->empty() && doc.size() == 1) {
        remove_quietly(file);
        out.ok = true;
        return out;
    }
    errno = 0;
    if (!files::write_atomic(file, json_decode::dump_user_file(doc, f.bom), kPrivateFile)) {
        out.error = unwritable(file, errno);
        return out;
    }
    out.ok = true;
    return out;
}

namespace {

toml::table codex_entry(const ojson& mcp) {
    toml::table entry;
    if (!mcp.is_object()) return entry;
    if (auto url = mcp.find("url"); url != mcp.end() && url->is_string()) entry.insert("url", url->get<std::string>());
    if (auto headers = mcp.find("headers"); headers != mcp.end() && headers->is_object() && !headers->empty()) {
        toml::table h;
        for (const auto& [key, value] : headers->items())
            if (value.is_string()) h.insert(key, value.get<std::string>());
        entry.insert("http_headers", std::move(h));
    }
    return entry;
}

}  // namespace

WriteOutcome write_composio_codex_config(const fs::path& seat, const std::optional<ojson>& mcp) {
    WriteOutcome out;
    const fs::path dir = seat / ".codex";
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (!fs::is_directory(dir, ec)) {
        out.error = utf8::lossy(dir.native()) + ": cannot be made a folder";
        return out;
    }
    const fs::path file = dir / "config.toml";
    toml::table doc;
    auto r = files::read_file(file);
    if (r.state == files::ReadState::unreadable) {
        out.error = unreadable(file, r.error);
        return out;
    }
    if (r.state == files::ReadState::ok) {
        if (!core::toml_depth_within(r.bytes)) {
            out.error = refusal(file, "nested deeper than " + std::to_string(core::kTomlMaxDepth) + " levels");
            return out;
        }
        try {
            doc = toml::parse(r.bytes);
        } catch (const toml::parse_error& e) {
            out.error = refusal(file, "not valid TOML (" + std::string(e.description()) + ")");
            return out;
        } catch (const std::exception&) {
            out.error = refusal(file, "not valid TOML");
            return out;
        }
    }
    toml::table* servers = nullptr;
    if (auto* node = doc.get("mcp_servers")) {
        servers = node->as_table();
        if (!servers) {
            out.error = refusal(file, "its \"mcp_servers\" is not a table");
            return out;
        }
    } else {
        servers = doc.insert("mcp_servers", toml::table{}).first->second.as_table();
    }
    if (mcp) {
        servers->insert_or_assign("composio", codex_entry(*mcp));
    } else {
        servers->erase("composio");
    }
    if (servers->empty() && doc.size() == 1) {
        remove_quietly(file);
        out.ok = true;
        return out;
    }
    std::ostringstream text;
    try {
        text << doc;
    } catch (const std::exception& e) {
        out.error = utf8::lossy(file.native()) + ": cannot be written (" + e.what() + ")";
        return out;
    }
    errno = 0;
    if (!files::write_atomic(file, text.str(), kPrivateFile)) {
        out.error = unwritable(file, errno);
        return out;
    }
    out.ok = true;
    return out;
}

bool composio_url_allowed(std::string_view url) {
    const std::string_view hosts[] = {config::kToolsConnectHost};
    return url_host::host_allowed(url, "https://", hosts);
}

}  // namespace qv::tools
