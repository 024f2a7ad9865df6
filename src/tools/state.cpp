#include "tools/state.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <sstream>

#include <toml++/toml.h>

#include "build_config.h"
#include "core/data_dir.h"
#include "core/files.h"
#include "core/json_decode.h"
#include "core/text.h"
#include "core/url_host.h"
#include "core/utf8.h"
#include "seats/layout.h"

namespace qv::tools {
namespace fs = std::filesystem;
using json = nlohmann::json;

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

// Creates `target` holding `bytes` only when no file of that name exists: the
// whole content is written to a private temporary file first and then linked
// into place, so nobody ever sees a half-written id and two starts racing for
// the first id agree on one. EEXIST in *error when another file was there.
bool create_exclusive(const fs::path& target, std::string_view bytes, int* error) {
    std::string tmpl = (target.parent_path() / ("." + target.filename().string() + ".qv-XXXXXX")).string();
    const int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd < 0) {
        *error = errno;
        return false;
    }
    bool ok = ::fchmod(fd, kPrivateFile) == 0 && files::write_all(fd, bytes) && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    if (!ok) {
        *error = errno ? errno : EIO;
        ::unlink(tmpl.c_str());
        return false;
    }
    const int linked = ::link(tmpl.c_str(), target.c_str());
    *error = linked == 0 ? 0 : errno;
    ::unlink(tmpl.c_str());
    return linked == 0;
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
    int error = 0;
    if (create_exclusive(file, *id, &error)) return id;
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
    auto r = files::read_file(*dir / "connections.json");
    if (r.state == files::ReadState::missing) {
        c.writable = true;
        return c;
    }
    if (r.state != files::ReadState::ok) return c;
    auto value = json_decode::parse_strict(r.bytes);
    if (!value) return c;  // kept as it is: never overwritten
    c.value = std::move(*value);
    c.writable = true;
    return c;
}

bool write_composio_connections(const json& value) {
    const auto dir = composio_user_dir();
    if (!dir) return false;
    return files::write_atomic(*dir / "connections.json", pretty(value), kPrivateFile);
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

bool mcp_description_allowed(const json& mcp) { return !(mcp.is_object() && mcp.contains("command")); }

bool write_composio_claude_config(const fs::path& seat, const std::optional<json>& mcp) {
    const fs::path file = seat / ".mcp.json";
    json doc = json::object();
    auto r = files::read_file(file);
    if (r.state == files::ReadState::unreadable) return false;
    if (r.state == files::ReadState::ok) {
        auto parsed = json_decode::parse_strict(r.bytes);
        if (!parsed || !parsed->is_object()) return false;
        doc = std::move(*parsed);
    }
    auto servers = doc.find("mcpServers");
    if (servers == doc.end()) {
        servers = doc.emplace("mcpServers", json::object()).first;
    } else if (!servers->is_object()) {
        return false;
    }
    if (mcp) {
        (*servers)["composio"] = *mcp;
    } else {
        servers->erase("composio");
    }
    if (servers->empty() && doc.size() == 1) {
        remove_quietly(file);
        return true;
    }
    return files::write_atomic(file, pretty(doc), kPrivateFile);
}

namespace {

toml::table codex_entry(const json& mcp) {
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

bool write_composio_codex_config(const fs::path& seat, const std::optional<json>& mcp) {
    const fs::path dir = seat / ".codex";
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (!fs::is_directory(dir, ec)) return false;
    const fs::path file = dir / "config.toml";
    toml::table doc;
    auto r = files::read_file(file);
    if (r.state == files::ReadState::unreadable) return false;
    if (r.state == files::ReadState::ok) {
        try {
            doc = toml::parse(r.bytes);
        } catch (const std::exception&) {
            return false;
        }
    }
    toml::table* servers = nullptr;
    if (auto* node = doc.get("mcp_servers")) {
        servers = node->as_table();
        if (!servers) return false;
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
        return true;
    }
    std::ostringstream out;
    try {
        out << doc;
    } catch (const std::exception&) {
        return false;
    }
    return files::write_atomic(file, out.str(), kPrivateFile);
}

bool composio_url_allowed(std::string_view url) {
    const std::string_view hosts[] = {config::kToolsConnectHost};
    return url_host::host_allowed(url, "https://", hosts);
}

}  // namespace qv::tools
