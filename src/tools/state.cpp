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
#include "core/guarded.h"
#include "core/json_decode.h"
#include "core/process.h"
#include "core/text.h"
#include "core/toml_depth.h"
#include "core/url_host.h"
#include "core/utf8.h"
#include "shared/seat_layout.h"
#include "tools/config_text.h"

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

// Why a file of the user's is left as it is, for the page.
std::string refusal(const fs::path& file, std::string_view why) {
    return utf8::lossy(file.native()) + ": " + std::string(why) + "; it is left as it is";
}

std::string unreadable(const fs::path& file, int error) {
    return refusal(file, "cannot be read (" + process::error_text(error ? error : EIO) + ")");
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
    const auto seat = shared::seat_root_dir(dir);
    if (!seat) return std::nullopt;
    const fs::path tools = *seat / "tools";
    // mkdir does not follow a link of that name; one that is there is refused.
    ::mkdir(tools.c_str(), 0777);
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

std::string toggle_tool(const fs::path& tools_dir, std::string_view tool, bool enabled) {
    if (!is_known_toolkit(tool)) return {};
    // Only the seat's own pointer file, never through a link.
    const fs::path seat = tools_dir.parent_path();
    const fs::path relative = fs::path("tools") / (std::string(tool) + ".json");
    if (enabled) {
        guarded::WriteOptions options;
        options.mode = kPrivateFile;
        const auto w = guarded::write_in(seat, relative, pretty(*composio_tool_pointer(tool)), options);
        return w.ok ? std::string() : w.reason;
    }
    const auto r = guarded::remove_in(seat, relative);
    return r.ok ? std::string() : r.reason;
}

bool safe_app_name(std::string_view app) {
    return !app.empty() && app != "." && app != ".." && app.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

std::vector<std::string> seats_with_composio_tool(std::string_view app) {
    std::vector<std::string> out;
    if (!safe_app_name(app)) return out;
    const auto root = shared::staff_root();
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

namespace {

// The seat's configuration files belong to the user: they are read and
// written only as regular files of the seat itself (no link followed on the
// way), and only the "composio" entry in them changes.
WriteOutcome apply_edit(const fs::path& seat, const fs::path& relative, const TextEdit& edit) {
    WriteOutcome out;
    const fs::path file = seat / relative;
    switch (edit.action) {
    case TextEdit::Action::refuse:
        out.error = refusal(file, edit.reason);
        return out;
    case TextEdit::Action::unchanged:
        out.ok = true;
        return out;
    case TextEdit::Action::remove: {
        // The file holds nothing but the entry: a file that cannot be
        // removed still holds it, and the answer says why.
        const auto r = guarded::remove_in(seat, relative);
        out.ok = r.ok;
        if (!r.ok) out.error = refusal(file, r.reason);
        return out;
    }
    case TextEdit::Action::write: {
        guarded::WriteOptions options;
        options.mode = kPrivateFile;
        options.make_dirs = true;
        const auto w = guarded::write_in(seat, relative, edit.text, options);
        out.ok = w.ok;
        if (!w.ok) out.error = utf8::lossy(file.native()) + ": " + w.reason + "; it is left as it is";
        return out;
    }
    }
    return out;
}

// The file's text, none when there is none, or why it is not read.
struct SeatFile {
    std::optional<std::string> text;
    std::string error;
};

SeatFile read_seat_file(const fs::path& seat, const fs::path& relative) {
    SeatFile f;
    auto r = guarded::read_in(seat, relative, guarded::kConfigCap);
    if (r.ok())
        f.text = std::move(r.bytes);
    else if (!r.missing())
        f.error = refusal(seat / relative, r.reason);
    return f;
}

}  // namespace

WriteOutcome write_composio_claude_config(const fs::path& seat, const std::optional<ojson>& mcp) {
    const fs::path relative = ".mcp.json";
    WriteOutcome out;
    auto f = read_seat_file(seat, relative);
    if (!f.error.empty()) {
        out.error = f.error;
        return out;
    }
    if (f.text) {
        auto parsed = json_decode::parse_user_file(*f.text);
        if (parsed.state == json_decode::UserFile::State::too_deep) {
            out.error = refusal(seat / relative,
                                "nested deeper than " + std::to_string(json_decode::kUserFileMaxDepth) + " levels");
            return out;
        }
        if (parsed.state != json_decode::UserFile::State::ok) {
            out.error = refusal(seat / relative, "not valid JSON (one value, no member name twice)");
            return out;
        }
        if (!parsed.value.is_object()) {
            out.error = refusal(seat / relative, "its top level is not an object");
            return out;
        }
        if (auto servers = parsed.value.find("mcpServers"); servers != parsed.value.end() && !servers->is_object()) {
            out.error = refusal(seat / relative, "its \"mcpServers\" is not an object");
            return out;
        }
    }
    std::optional<json> entry;
    if (mcp) {
        entry = json_decode::to_sorted(*mcp);
        if (!entry) {
            out.error = "the tool description is nested too deeply; nothing is written";
            return out;
        }
    }
    return apply_edit(seat, relative, edit_mcp_json(f.text, entry));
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
    const fs::path relative = fs::path(".codex") / "config.toml";
    WriteOutcome out;
    auto f = read_seat_file(seat, relative);
    if (!f.error.empty()) {
        out.error = f.error;
        return out;
    }
    if (f.text && !core::toml_depth_within(*f.text)) {
        out.error = refusal(seat / relative, "nested deeper than " + std::to_string(core::kTomlMaxDepth) + " levels");
        return out;
    }
    std::optional<toml::table> entry;
    if (mcp) entry = codex_entry(*mcp);
    return apply_edit(seat, relative, edit_codex_toml(f.text, entry));
}

bool composio_url_allowed(std::string_view url) {
    const std::string_view hosts[] = {config::kToolsConnectHost};
    return url_host::host_allowed(url, "https://", hosts);
}

}  // namespace qv::tools
