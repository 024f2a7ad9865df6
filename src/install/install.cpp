/*
 * Puts the hook scripts in place, refers to them from the user's shell start-up files and the two
 * agents' JSON settings, and reports what is in place. install_hooks lets the scheme of the page's
 * URL decide between run_install and a mere current_status. run_install writes each script before
 * the file that refers to it, then reads everything back through current_status, so success is
 * judged from the disk and not from the writes' results. A user's file that cannot be read or
 * understood is left as it is, and the cause travels through the `why` strings into the returned
 * Status.
 */
#include "install/install.h"

#include "core/guarded.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <nlohmann/json.hpp>

#include "core/fd.h"
#include "core/utf8.h"
#include "core/files.h"
#include "shared/paths.h"
#include "install/templates.h"
#include "core/json_decode.h"

namespace qv::install {
namespace fs = std::filesystem;
using ojson = nlohmann::ordered_json;

// Event name, state and detail; hook_command turns the last two into the script's arguments.
// hooks_wired looks for UserPromptSubmit, PreToolUse and Notification, and claude_installed for
// the "notify" detail, so without those rows a fresh installation would be reported as missing.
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

// Here PermissionRequest is the third event that codex_installed asks hooks_wired for.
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

// scripts_current wants all of these in a script; one that lacks any of them is reported as not
// installed.
constexpr std::string_view kMarkers[] = {"__CFBundleIdentifier", "QUILLVANE_PANEL_ID", "QUILLVANE_PANEL_OWNER"};

std::string compact(const ojson& v) { return json_decode::dump(v); }

// Searches the serialised JSON, so keys and nested values count alike. A quote or backslash in
// `text` would have to be given as JSON escapes it; the script names and "notify" have neither.
bool contains(const ojson& v, std::string_view text) { return compact(v).find(text) != std::string::npos; }


}  // namespace

UserText read_user_text(const fs::path& path) {
    // Core's reader: not blocking on a pipe, a regular file only, capped.
    guarded::Read r = guarded::read(path, kMaxUserFileBytes);
    UserText out;
    out.state = r.ok() ? UserText::State::ok : r.missing() ? UserText::State::missing : UserText::State::refused;
    out.bytes = std::move(r.bytes);
    if (out.state == UserText::State::refused) {
        // The page names the user's file from the home folder, not by its name alone.
        const std::string name = path.filename().string();
        out.reason = !name.empty() && r.reason.starts_with(name)
                         ? shared::shown_path(path) + r.reason.substr(name.size())
                         : r.reason;
    }
    return out;
}

namespace {

// The configuration file through the one reader of the user's JSON files:
// nothing (and why in *why) when it exists but cannot be read, is nested too
// deeply or is not one JSON object (it is then left alone). A repeated key
// would lose one of its values on rewrite, so the reader refuses that too.
std::optional<json_decode::UserFile> read_config(const fs::path& path, bool missing_is_empty, std::string* why) {
    auto refuse = [&](std::string reason) -> std::optional<json_decode::UserFile> {
        if (why) *why = std::move(reason);
        return std::nullopt;
    };
    // A missing file and one of white space alone get the same answer: an empty object for
    // write_hook_config, which fills it, and nothing, with *why untouched, for the status checks.
    auto empty = [&]() -> std::optional<json_decode::UserFile> {
        if (!missing_is_empty) return std::nullopt;
        json_decode::UserFile f;
        f.state = json_decode::UserFile::State::ok;
        f.value = ojson::object();
        return f;
    };
    auto r = read_user_text(path);
    if (r.state == UserText::State::missing) return empty();
    if (r.state != UserText::State::ok) return refuse(std::move(r.reason));
    if (r.bytes.find_first_not_of(" \t\r\n") == std::string::npos) return empty();
    auto f = json_decode::parse_user_file(r.bytes);
    if (f.state == json_decode::UserFile::State::too_deep) return refuse(shared::shown_path(path) + " is nested too deeply");
    if (!f.ok()) return refuse(shared::shown_path(path) + " is not valid JSON");
    if (!f.value.is_object()) return refuse(shared::shown_path(path) + " does not hold a JSON object");
    return f;
}

bool create_parent(const fs::path& path) {
    const fs::path parent = path.parent_path();
    if (parent.empty()) return true;
    std::error_code ec;
    fs::create_directories(parent, ec);
    // create_directories also returns false when the folder already exists, so the answer comes
    // from looking at the folder.
    return fs::is_directory(parent, ec);
}

template <std::size_t N>
std::vector<std::pair<std::string, std::string>> commands_for(std::string_view script,
                                                               const std::array<HookEvent, N>& events) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& e : events) out.emplace_back(std::string(e.event), hook_command(script, e));
    return out;
}

// Adds `bytes` at the end of a regular file (created when missing), never
// blocking on a pipe in its place. Appending (never rewriting the whole
// file) keeps whatever the user writes to it at the same moment.
bool append_user_text(const fs::path& path, std::string_view bytes, std::string* why) {
    // O_NONBLOCK makes opening a pipe without a reader fail at once instead of hanging; a pipe
    // that has one opens and is turned away by the S_ISREG test. The mode 0644 counts only when
    // the file is created.
    const core::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0) {
        if (why) *why = shared::shown_path(path) + " cannot be written: " + std::strerror(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        if (why) *why = shared::shown_path(path) + " is not a regular file";
        return false;
    }
    if (!files::write_all(fd.get(), bytes)) {
        if (why) *why = shared::shown_path(path) + " cannot be written: " + std::strerror(errno);
        return false;
    }
    return true;
}

// The start-up file's text for the block steps; nothing (and why) when it
// must be left alone.
std::optional<std::string> start_up_text(const fs::path& path, std::string* why) {
    // A missing file is no refusal: a text is returned for it too, so that install_shell_block can
    // go on to append_user_text, which creates the file.
    auto r = read_user_text(path);
    if (r.state == UserText::State::refused) {
        if (why) *why = std::move(r.reason);
        return std::nullopt;
    }
    if (r.state == UserText::State::ok && !utf8::valid(r.bytes)) {
        if (why) *why = shared::shown_path(path) + " is not UTF-8 text";
        return std::nullopt;
    }
    return std::move(r.bytes);
}

bool scripts_current(const fs::path& script, bool agent, std::string* why) {
    for (auto m : kMarkers)
        if (!file_has(script, m, why)) return false;
    return !agent || file_has(script, "\"pid\":", why);
}

// Looks for the start marker alone, anywhere in the file; what the block holds is not compared.
bool shell_block_current(const fs::path& rc, std::string* why) {
    auto text = start_up_text(rc, why);
    return text && text->find(kZshrcStart) != std::string::npos;
}

// Serialises run_install within this process; the folder lock taken there deals with other
// processes. The status checks do not take it.
std::mutex install_mutex;

}  // namespace

// The leading line feed puts the start marker on a line of its own even when the file does not end
// in one; without_shell_block takes it away again.
std::string shell_block(std::string_view source_line) {
    std::string block = "\n";
    block.append(kZshrcStart).append("\n").append(source_line).append("\n").append(kZshrcEnd).append("\n");
    return block;
}

std::optional<std::string> without_shell_block(std::string_view text) {
    // The start marker on a line of its own, then the end marker's line.
    std::size_t start = std::string_view::npos;
    // A marker must fill its whole line, which may be the first or last of the text; one in the
    // middle of a line is passed over.
    for (std::size_t at = text.find(kZshrcStart); at != std::string_view::npos;
         at = text.find(kZshrcStart, at + 1)) {
        const std::size_t eol = at + kZshrcStart.size();
        if ((at == 0 || text[at - 1] == '\n') && (eol == text.size() || text[eol] == '\n')) {
            start = at;
            break;
        }
    }
    if (start == std::string_view::npos) return std::nullopt;
    std::size_t end = std::string_view::npos;
    for (std::size_t at = text.find(kZshrcEnd, start); at != std::string_view::npos;
         at = text.find(kZshrcEnd, at + 1)) {
        const std::size_t eol = at + kZshrcEnd.size();
        if (text[at - 1] == '\n' && (eol == text.size() || text[eol] == '\n')) {
            end = eol == text.size() ? eol : eol + 1;
            break;
        }
    }
    // Without an end marker there is no telling where the block stops, so nothing is cut.
    if (end == std::string_view::npos) return std::nullopt;
    // The line feed the block was added with goes too.
    if (start > 0) --start;
    std::string out(text.substr(0, start));
    out.append(text.substr(end));
    return out;
}

// True means that nothing was refused, not that the block is current: with replace_stale false, a
// block already there is kept whatever it holds.
bool install_shell_block(const fs::path& rc, std::string_view source_line, bool replace_stale, std::string* why) {
    auto text = start_up_text(rc, why);
    if (!text) return false;
    if (text->find(kZshrcStart) == std::string::npos) return append_user_text(rc, shell_block(source_line), why);
    // The leading line feed of shell_block is left out of the comparison, since a block at the
    // very start of the file has none before it.
    if (!replace_stale || text->find(shell_block(source_line).substr(1)) != std::string::npos) return true;
    // A block of another version: put the current one in its place.
    auto rest = without_shell_block(*text);
    // Without a complete block to cut out, the file stays as it is; otherwise the new block is
    // added at the end of the remaining text.
    if (!rest) return true;
    if (!files::write_atomic(rc, *rest + shell_block(source_line))) {
        if (why) *why = shared::shown_path(rc) + " cannot be written: " + std::strerror(errno);
        return false;
    }
    return true;
}

bool remove_shell_block(const fs::path& rc, std::string* why) {
    auto text = start_up_text(rc, why);
    if (!text) return false;
    auto rest = without_shell_block(*text);
    if (!rest) return true;
    if (!files::write_atomic(rc, *rest)) {
        if (why) *why = shared::shown_path(rc) + " cannot be written: " + std::strerror(errno);
        return false;
    }
    return true;
}

// PreToolUse with claude-hook.sh gives: sh "$HOME/.quillvane/claude-hook.sh" working tool. $HOME
// stays unexpanded for the shell that runs the command, and the quotes keep a home path with
// spaces whole.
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

// All edits are made on the parsed copy in memory and write_atomic at the end is the only write to
// the file, so a refusal on the way leaves it as it was. Groups naming this script are taken out
// first and one new group per event is added, so running it again does not pile up duplicates.
bool write_hook_config(const fs::path& path, std::string_view script_name,
                       const std::vector<std::pair<std::string, std::string>>& commands, std::string* why) {
    auto refuse = [&](std::string reason) {
        if (why) *why = std::move(reason);
        return false;
    };
    if (!create_parent(path)) return refuse(shared::shown_path(path.parent_path()) + " cannot be made");
    auto file = read_config(path, true, why);
    if (!file) return false;
    // A number the rewrite would change (one beyond what a double holds) is
    // the user's data: leave the whole file rather than alter it.
    if (!file->numbers_exact)
        return refuse(shared::shown_path(path) + " holds a number that would change if it were rewritten");
    ojson& root = file->value;
    if (!root.contains("hooks")) root["hooks"] = ojson::object();
    ojson& hooks = root["hooks"];
    // A "hooks" that is not an object is a file this program does not
    // understand; replacing it would lose what the user put there.
    if (!hooks.is_object()) return refuse(shared::shown_path(path) + ": its \"hooks\" is not an object");

    // Goes through every event in the file, not just those in `commands`, so this script's groups
    // under other events go as well. A group is kept or dropped whole.
    for (auto it = hooks.begin(); it != hooks.end();) {
        if (it->is_array()) {
            ojson kept = ojson::array();
            for (const auto& group : *it)
                if (!contains(group, script_name)) kept.push_back(group);
            // An event is removed only when this pass emptied it; a list that was already empty
            // stays. erase returns the next element, hence no increment.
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
        if (e != hooks.end() && !e->is_array())
            return refuse(shared::shown_path(path) + ": its \"" + event + "\" hooks are not a list");
    }
    // The user's keys keep their places; events new to the file follow in
    // byte order.
    auto sorted = commands;
    // ordered_json appends a new key at the end, so the order of this loop becomes the order in
    // the file.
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
    if (!files::write_atomic(path, json_decode::dump_user_file(root, file->bom)))
        return refuse(shared::shown_path(path) + " cannot be written: " + std::strerror(errno));
    return true;
}

bool hooks_wired(const fs::path& path, std::string_view script_name, std::string_view third_event, std::string* why) {
    auto file = read_config(path, false, why);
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

// *why is written only when the file is refused; a missing file, or one without the text, gives a
// plain false.
bool file_has(const fs::path& path, std::string_view text, std::string* why) {
    auto r = read_user_text(path);
    if (r.state == UserText::State::refused && why) *why = std::move(r.reason);
    return r.state == UserText::State::ok && utf8::valid(r.bytes) && r.bytes.find(text) != std::string::npos;
}

bool shell_installed(std::string* why) {
    // The zsh part must be in place even for a bash user, who needs the bash part as well.
    if (!scripts_current(shared::hooks_path(), false, why) || !shell_block_current(shared::zshrc_path(), why)) return false;
    // A bash user's shell reads its own hook.
    if (!shared::login_shell_is_bash()) return true;
    return scripts_current(shared::bash_hooks_path(), false, why) && shell_block_current(shared::bashrc_path(), why);
}

bool claude_installed(std::string* why) {
    if (!hooks_wired(shared::settings_path(), "claude-hook.sh", "Notification", why)) return false;
    auto file = read_config(shared::settings_path(), false, why);
    if (!file) return false;
    const ojson& hooks = file->value["hooks"];
    // hooks_wired has already found the script's name under this event; the "notify" argument is
    // asked for too, so a command without it counts as not installed. The file was read again in
    // between, so the event is looked up afresh.
    auto notification = hooks.find("Notification");
    if (notification == hooks.end() || !contains(*notification, "notify")) return false;
    return scripts_current(shared::claude_hook_path(), true, why);
}

bool codex_installed(std::string* why) {
    return hooks_wired(shared::codex_config_path(), "codex-hook.sh", "PermissionRequest", why) &&
           scripts_current(shared::codex_hook_path(), true, why);
}

Status current_status() {
    Status s;
    s.shell = shell_installed(&s.shell_reason);
    s.claude = claude_installed(&s.claude_reason);
    s.codex = codex_installed(&s.codex_reason);
    // A reason is kept only beside a failed check, and may be empty there: a file that is merely
    // missing sets none.
    if (s.shell) s.shell_reason.clear();
    if (s.claude) s.claude_reason.clear();
    if (s.codex) s.codex_reason.clear();
    return s;
}

// The shell part and the two agents' parts are tried independently: a failure in one is noted in
// its own string and the others still run.
Status run_install() {
    std::lock_guard lock(install_mutex);
    std::string shell_why, claude_why, codex_why;
    const bool have_data_dir = files::make_private_dir(shared::data_dir());
    // The data folder stays locked against another process's installation on
    // the same HOME, so that the temporary files found next to the targets
    // are leftovers of a killed run and not a write under way.
    const auto others =
        files::Lock::on_folder(have_data_dir ? shared::data_dir() : fs::path(), files::Lock::Wait::until_free);
    // Without the lock the installation still goes on; only the clearing of leftovers is skipped,
    // since a temporary file might then belong to a write under way. The lock object lives until
    // this function returns.
    if (others.held()) {
        for (const fs::path& target : {shared::hooks_path(), shared::bash_hooks_path(), shared::claude_hook_path(), shared::codex_hook_path(),
                                       shared::settings_path(), shared::codex_config_path()})
            files::remove_stale_temporaries(target);
    }
    const std::string no_data = shared::shown_path(shared::data_dir()) + " cannot be made";
    if (have_data_dir && files::ensure_private_file(shared::events_path())) {
        // The script goes first, so the start-up file gets no line for a script that could not be
        // written. An existing zsh block is kept as it is, while a stale bash one is replaced.
        if (files::write_atomic(shared::hooks_path(), zsh_hook_script()))
            install_shell_block(shared::zshrc_path(), kZshrcSource, false, &shell_why);
        else
            shell_why = shared::shown_path(shared::hooks_path()) + " cannot be written";
        if (shared::login_shell_is_bash()) {
            if (files::write_atomic(shared::bash_hooks_path(), bash_hook_script()))
                install_shell_block(shared::bashrc_path(), kBashrcSource, true, &shell_why);
            else
                shell_why = shared::shown_path(shared::bash_hooks_path()) + " cannot be written";
        }
    } else {
        shell_why = have_data_dir ? shared::shown_path(shared::events_path()) + " cannot be made" : no_data;
    }
    // write_script makes the folder itself, so the agents' parts do not depend on the checks
    // above.
    if (write_script(shared::claude_hook_path(), agent_hook_script("Claude", "claude")))
        write_hook_config(shared::settings_path(), "claude-hook.sh", commands_for("claude-hook.sh", CLAUDE_EVENTS),
                          &claude_why);
    else
        claude_why = shared::shown_path(shared::claude_hook_path()) + " cannot be written";
    if (write_script(shared::codex_hook_path(), agent_hook_script("Codex", "codex")))
        write_hook_config(shared::codex_config_path(), "codex-hook.sh", commands_for("codex-hook.sh", CODEX_EVENTS),
                          &codex_why);
    else
        codex_why = shared::shown_path(shared::codex_hook_path()) + " cannot be written";

    Status s = current_status();
    // What the installation refused says more than what the check found.
    auto settle = [](bool ok, std::string& reason, std::string& refused) {
        // A part that checks out carries no reason, even if a step was refused. A failed one takes
        // the installation's reason when there is one and otherwise keeps what the check found.
        if (ok) reason.clear();
        else if (!refused.empty()) reason = std::move(refused);
    };
    settle(s.shell, s.shell_reason, shell_why);
    settle(s.claude, s.claude_reason, claude_why);
    settle(s.codex, s.codex_reason, codex_why);
    return s;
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
    // Only a page with some other scheme starts an installation; for http, https or no readable
    // scheme the current status is returned and nothing is written. The lower-casing in url_scheme
    // makes "HTTP:" match too.
    if (scheme.empty() || scheme == "http" || scheme == "https") return current_status();
    return run_install();
}

}  // namespace qv::install
