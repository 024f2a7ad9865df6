#include "install/install.h"

#include <algorithm>
#include <mutex>
#include <nlohmann/json.hpp>

#include "core/utf8.h"
#include "core/files.h"
#include "install/paths.h"
#include "install/templates.h"
#include "core/json_decode.h"

namespace qv::install {
namespace fs = std::filesystem;
using ojson = nlohmann::ordered_json;

const std::array<HookEvent, 9> CLAUDE_EVENTS = {{
    {"SessionStart", "idle", ""},
    {"UserPromptSubmit", "working", ""},
    {"PreToolUse", "working", "tool"},
    {"PostToolUse", "working", ""},
    {"Notification", "waiting", "notify"},
    {"PreCompact", "compacting", ""},
    {"SubagentStop", "working", ""},
    {"Stop", "idle", ""},
    {"SessionEnd", "done", ""},
}};

const std::array<HookEvent, 10> CODEX_EVENTS = {{
    {"SessionStart", "idle", ""},
    {"UserPromptSubmit", "working", ""},
    {"PreToolUse", "working", "tool"},
    {"PostToolUse", "working", ""},
    {"PermissionRequest", "waiting", "perm"},
    {"PreCompact", "compacting", ""},
    {"PostCompact", "working", ""},
    {"SubagentStart", "working", ""},
    {"SubagentStop", "working", ""},
    {"Stop", "idle", ""},
}};

namespace {

constexpr std::string_view kMarkers[] = {"__CFBundleIdentifier", "QUILLVANE_PANEL_ID", "QUILLVANE_PANEL_OWNER"};

std::string compact(const ojson& v) { return json_decode::dump(v); }

bool contains(const ojson& v, std::string_view text) { return compact(v).find(text) != std::string::npos; }

// The configuration file through the one reader of the user's JSON files:
// nothing when it exists but cannot be read, is nested too deeply or is not
// one JSON object (it is then left alone). A repeated key would lose one of
// its values on rewrite, so the reader refuses that too.
std::optional<json_decode::UserFile> read_config(const fs::path& path, bool missing_is_empty) {
    auto empty = [&]() -> std::optional<json_decode::UserFile> {
        if (!missing_is_empty) return std::nullopt;
        json_decode::UserFile f;
        f.state = json_decode::UserFile::State::ok;
        f.value = ojson::object();
        return f;
    };
    auto r = files::read_file(path);
    if (r.state == files::ReadState::missing) return empty();
    if (r.state != files::ReadState::ok) return std::nullopt;
    if (r.bytes.find_first_not_of(" \t\r\n") == std::string::npos) return empty();
    auto f = json_decode::parse_user_file(r.bytes);
    if (!f.ok() || !f.value.is_object()) return std::nullopt;
    return f;
}

bool create_parent(const fs::path& path) {
    const fs::path parent = path.parent_path();
    if (parent.empty()) return true;
    std::error_code ec;
    fs::create_directories(parent, ec);
    return fs::is_directory(parent, ec);
}

template <std::size_t N>
std::vector<std::pair<std::string, std::string>> commands_for(std::string_view script,
                                                               const std::array<HookEvent, N>& events) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& e : events) out.emplace_back(std::string(e.event), hook_command(script, e));
    return out;
}

// Appends the marked block to the start-up file. Appending (never rewriting
// the whole file) keeps whatever the user writes to it at the same moment.
void install_zshrc_block() {
    const fs::path path = zshrc_path();
    auto r = files::read_file(path);
    if (r.state == files::ReadState::unreadable) return;
    if (r.state == files::ReadState::ok && !utf8::valid(r.bytes)) return;
    if (r.bytes.find(kZshrcStart) != std::string::npos) return;
    std::string block = "\n";
    block.append(kZshrcStart).append("\n").append(kZshrcSource).append("\n").append(kZshrcEnd).append("\n");
    files::append(path, block, 0644);
}

bool scripts_current(const fs::path& script, bool agent) {
    for (auto m : kMarkers)
        if (!file_has(script, m)) return false;
    return !agent || file_has(script, "\"pid\":");
}

std::mutex install_mutex;

}  // namespace

std::string hook_command(std::string_view script_name, const HookEvent& e) {
    std::string cmd = "sh \"$HOME/.quillvane/";
    cmd.append(script_name).append("\" ").append(e.state);
    if (!e.detail.empty()) cmd.append(" ").append(e.detail);
    return cmd;
}

bool write_script(const fs::path& path, std::string_view text) {
    if (!files::make_private_dir(path.parent_path())) return false;
    return files::write_atomic(path, text, 0755);
}

bool write_hook_config(const fs::path& path, std::string_view script_name,
                       const std::vector<std::pair<std::string, std::string>>& commands) {
    if (!create_parent(path)) return false;
    auto file = read_config(path, true);
    if (!file) return false;
    // A number the rewrite would change (one beyond what a double holds) is
    // the user's data: leave the whole file rather than alter it.
    if (!file->numbers_exact) return false;
    ojson& root = file->value;
    if (!root.contains("hooks")) root["hooks"] = ojson::object();
    ojson& hooks = root["hooks"];
    // A "hooks" that is not an object is a file this program does not
    // understand; replacing it would lose what the user put there.
    if (!hooks.is_object()) return false;

    for (auto it = hooks.begin(); it != hooks.end();) {
        if (it->is_array()) {
            ojson kept = ojson::array();
            for (const auto& group : *it)
                if (!contains(group, script_name)) kept.push_back(group);
            if (kept.empty() && !it->empty()) {
                it = hooks.erase(it);
                continue;
            }
            *it = std::move(kept);
        } else if (contains(*it, script_name)) {
            it = hooks.erase(it);
            continue;
        }
        ++it;
    }
    // An event entry of the user's that is not a list cannot take a group
    // without being replaced: leave the file.
    for (const auto& [event, command] : commands) {
        auto e = hooks.find(event);
        if (e != hooks.end() && !e->is_array()) return false;
    }
    // The user's keys keep their places; events new to the file follow in
    // byte order.
    auto sorted = commands;
    std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [event, command] : sorted) {
        ojson entry = ojson::object();
        entry["command"] = command;
        entry["type"] = "command";
        ojson group = ojson::object();
        group["hooks"] = ojson::array();
        group["hooks"].push_back(std::move(entry));
        ojson& list = hooks[event];
        if (!list.is_array()) list = ojson::array();
        list.push_back(std::move(group));
    }
    return files::write_atomic(path, json_decode::dump_user_file(root, file->bom));
}

bool hooks_wired(const fs::path& path, std::string_view script_name, std::string_view third_event) {
    auto file = read_config(path, false);
    if (!file) return false;
    const ojson& root = file->value;
    auto hooks = root.find("hooks");
    if (hooks == root.end() || !hooks->is_object()) return false;
    for (std::string_view event : {std::string_view("UserPromptSubmit"), std::string_view("PreToolUse"), third_event}) {
        auto e = hooks->find(std::string(event));
        if (e == hooks->end() || !contains(*e, script_name)) return false;
    }
    return true;
}

bool file_has(const fs::path& path, std::string_view text) {
    auto r = files::read_file(path);
    return r.state == files::ReadState::ok && utf8::valid(r.bytes) && r.bytes.find(text) != std::string::npos;
}

bool shell_installed() {
    return scripts_current(hooks_path(), false) && file_has(zshrc_path(), kZshrcStart);
}

bool claude_installed() {
    if (!hooks_wired(settings_path(), "claude-hook.sh", "Notification")) return false;
    auto file = read_config(settings_path(), false);
    if (!file) return false;
    const ojson& hooks = file->value["hooks"];
    auto notification = hooks.find("Notification");
    if (notification == hooks.end() || !contains(*notification, "notify")) return false;
    return scripts_current(claude_hook_path(), true);
}

bool codex_installed() {
    return hooks_wired(codex_config_path(), "codex-hook.sh", "PermissionRequest") &&
           scripts_current(codex_hook_path(), true);
}

Status current_status() {
    Status s;
    s.shell = shell_installed();
    s.claude = claude_installed();
    s.codex = codex_installed();
    return s;
}

Status run_install() {
    std::lock_guard lock(install_mutex);
    const bool have_data_dir = files::make_private_dir(data_dir());
    // The data folder stays locked against another process's installation on
    // the same HOME, so that the temporary files found next to the targets
    // are leftovers of a killed run and not a write under way.
    const auto others =
        files::Lock::on_folder(have_data_dir ? data_dir() : fs::path(), files::Lock::Wait::until_free);
    if (others.held()) {
        for (const fs::path& target :
             {hooks_path(), claude_hook_path(), codex_hook_path(), settings_path(), codex_config_path()})
            files::remove_stale_temporaries(target);
    }
    if (have_data_dir && files::ensure_private_file(events_path()) &&
        files::write_atomic(hooks_path(), zsh_hook_script()))
        install_zshrc_block();
    if (write_script(claude_hook_path(), agent_hook_script("Claude", "claude")))
        write_hook_config(settings_path(), "claude-hook.sh", commands_for("claude-hook.sh", CLAUDE_EVENTS));
    if (write_script(codex_hook_path(), agent_hook_script("Codex", "codex")))
        write_hook_config(codex_config_path(), "codex-hook.sh", commands_for("codex-hook.sh", CODEX_EVENTS));
    return current_status();
}

std::string url_scheme(std::string_view url) {
    const auto colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0) return {};
    std::string scheme;
    for (std::size_t i = 0; i < colon; ++i) {
        const char c = url[i];
        const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        const bool ok = alpha || (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
        if (!ok) return {};
        scheme.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
    }
    return scheme;
}

Status install_hooks(std::string_view page_url) {
    const std::string scheme = url_scheme(page_url);
    if (scheme.empty() || scheme == "http" || scheme == "https") return current_status();
    return run_install();
}

}  // namespace qv::install
