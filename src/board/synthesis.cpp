#include "board/synthesis.h"

#include <cerrno>
#include <deque>
#include <filesystem>

#include "board/files.h"
#include "board/text.h"
#include "core/files.h"
#include "core/front_matter.h"
#include "core/json_decode.h"
#include "core/process.h"
#include "core/text.h"
#include "core/utf8.h"
#include "pty/login_path.h"

namespace qv::board {
namespace fs = std::filesystem;
using nlohmann::json;
using core::trim;
using core::trim_start;

std::variant<BoardSynthesizeRequest, std::string> decode_synthesize(std::string_view payload) {
    BoardSynthesizeRequest r;
    auto err = decode_record(payload, "BoardSynthesizeRequest",
                             {{"id", false, nullptr, &r.id}, {"path", true, &r.path}, {"agent", false, nullptr, &r.agent}});
    if (err) return *err;
    return r;
}

namespace {

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

std::string_view strip_leading(std::string_view s, auto&& is_strip) {
    for (;;) {
        if (starts_with(s, "\xE2\x80\xA2")) {  // U+2022 BULLET
            s.remove_prefix(3);
            continue;
        }
        if (!s.empty() && is_strip(s.front())) {
            s.remove_prefix(1);
            continue;
        }
        return s;
    }
}

std::string_view strip_char_both(std::string_view s, char c) {
    while (!s.empty() && s.front() == c) s.remove_prefix(1);
    while (!s.empty() && s.back() == c) s.remove_suffix(1);
    return s;
}

json failed(const BoardSynthesizeRequest& req, const std::string& error) {
    json out = json::object();
    out["error"] = error;
    out["id"] = req.id ? json(*req.id) : json(nullptr);
    out["ok"] = false;
    out["path"] = req.path;
    return out;
}

// The key that names one folder in the queue: its canonical form, so two
// spellings of one folder wait for each other.
std::string folder_key(const std::string& folder) {
    std::error_code ec;
    auto canonical = fs::canonical(fs::path(folder), ec);
    return ec ? folder : canonical.string();
}

// TODO.md as it is now; nothing when it cannot be read as UTF-8 text.
std::optional<std::string> read_text(const fs::path& file, int* error = nullptr) {
    auto read = files::read_file(file);
    if (read.state != files::ReadState::ok) {
        if (error) *error = read.error ? read.error : EIO;
        return std::nullopt;
    }
    if (!utf8::valid(read.bytes)) {
        if (error) *error = EILSEQ;
        return std::nullopt;
    }
    return std::move(read.bytes);
}

}  // namespace

std::optional<Draft> parse_draft(std::string_view line) {
    std::string_view s = trim_start(line);
    if (starts_with(s, "- ") || starts_with(s, "* ")) s.remove_prefix(2);
    if (!starts_with(s, "[ ]")) return std::nullopt;
    s = trim(s.substr(3));
    if (s.empty() || s.back() != ')') return std::nullopt;
    s.remove_suffix(1);
    const auto at = s.rfind("(d");
    if (at == std::string_view::npos) return std::nullopt;
    auto number = core::parse_u32(s.substr(at + 2));
    if (!number) return std::nullopt;
    return Draft{*number, std::string(trim(s.substr(0, at)))};
}

std::optional<AgentCommand> react_agent_args(std::string_view agent, const std::string& prompt) {
    if (agent == "claude")
        return AgentCommand{"claude", {"-p", prompt, "--permission-mode", "acceptEdits", "--allowedTools", "Read,Glob,Grep"}};
    if (agent == "codex")
        return AgentCommand{"codex", {"exec", "--skip-git-repo-check", "--ephemeral", "-s", "read-only", prompt}};
    return std::nullopt;
}

std::string answer_title(std::string_view answer, std::string_view draft_text) {
    const auto lines = split_lines(answer);
    std::string_view t = lines.empty() ? std::string_view{} : std::string_view(lines.front());
    t = trim(t);
    t = strip_leading(t, [](char c) { return c == ' ' || c == '#' || c == '*' || c == '-'; });
    t = strip_char_both(t, '*');
    t = trim(t);
    if (t.size() > 5 && (starts_with(t, "Title:") || starts_with(t, "title:"))) t = trim(t.substr(6));
    while (!t.empty() && t.back() == ':') t.remove_suffix(1);
    t = trim(t);
    return std::string(t.empty() ? draft_text : t);
}

std::string answer_take(std::string_view answer) {
    const auto lines = split_lines(answer);
    std::string take;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const auto piece = trim(lines[i]);
        if (piece.empty()) continue;
        if (!take.empty()) take.push_back(' ');
        take += piece;
    }
    return take;
}

FolderQueue::Turn::Turn(FolderQueue& queue, std::string key) : queue_(queue), key_(std::move(key)) {
    {
        std::lock_guard guard(queue_.mu_);
        auto& entry = queue_.entries_[key_];
        ++entry.users;
        lock_ = entry.lock;
    }
    lock_->lock();
}

FolderQueue::Turn::~Turn() {
    lock_->unlock();
    std::lock_guard guard(queue_.mu_);
    auto it = queue_.entries_.find(key_);
    if (it != queue_.entries_.end() && --it->second.users == 0) queue_.entries_.erase(it);
}

std::string default_synthesis_path() { return login_path::compute(/*canonical_forms=*/false); }

json synthesize_board(const SynthesisContext& ctx, const BoardSynthesizeRequest& req) {
    const std::string agent = req.agent.value_or("claude");
    if (agent.find('\0') != std::string::npos || !usable_folder(req.path)) return failed(req, std::string(kNoFolder));

    // One job per folder at a time: a second one starts from the file the
    // first has left.
    std::optional<FolderQueue::Turn> turn;
    if (ctx.queue) turn.emplace(*ctx.queue, folder_key(req.path));

    auto resolved = board_file_path(req.path, "board");
    if (!resolved.error.empty()) return failed(req, resolved.error);
    const fs::path file = resolved.file;

    const auto lines = split_lines(read_text(file).value_or(""));
    struct Found {
        std::string line;  // the draft line as read
        Draft draft;
    };
    std::vector<Found> found;
    for (const auto& line : lines)
        if (auto d = parse_draft(line)) found.push_back({line, std::move(*d)});
    if (found.empty()) {
        json out = json::object();
        out["id"] = req.id ? json(*req.id) : json(nullptr);
        out["ok"] = true;
        out["path"] = req.path;
        out["reason"] = "No drafts";
        out["skipped"] = true;
        return out;
    }

    std::vector<std::string> replacements;
    std::string log;
    for (const auto& f : found) {
        const std::string number = std::to_string(f.draft.number);
        {
            json progress = json::object();
            progress["id"] = req.id ? json(*req.id) : json(nullptr);
            progress["label"] = "Describing d" + number + "\xE2\x80\xA6";
            ctx.emit("board-synthesize-progress", json_decode::dump(progress));
        }
        std::string prompt = f.draft.text + " - wdyt? Lead with a one-line title, then your take.";
        if (prompt.find('\0') != std::string::npos) return failed(req, std::string(kNoFolder));
        // The agent must read the prompt as its prompt, never as an option.
        if (prompt.front() == '-') prompt.insert(0, " ");
        auto command = react_agent_args(agent, prompt);
        if (!command) command = react_agent_args("codex", prompt);

        auto env = process::current_environment();
        const std::string path = ctx.synthesis_path ? ctx.synthesis_path() : default_synthesis_path();
        process::set_variable(env, "PATH", path);
        process::set_variable(env, "QUILLVANE_BOARD_JOB", "1");
        process::Command run;
        run.argv.push_back(command->program);
        run.argv.insert(run.argv.end(), command->args.begin(), command->args.end());
        run.path = path;
        run.env = std::move(env);
        run.folder = req.path;
        const auto result = process::run(run);
        if (!result.started)
            return failed(req, "could not launch " + command->program + ": " + process::error_text(result.start_error));
        if (!result.succeeded()) {
            const std::string code =
                result.signaled || !result.code ? std::string("signal") : std::to_string(*result.code);
            return failed(req, command->program + " (describe d" + number + ") exited with " + code);
        }
        const std::string decoded = utf8::lossy(result.out);
        const std::string answer(trim(decoded));
        const std::string title = answer_title(answer, f.draft.text);
        const std::string take = answer_take(answer);
        std::string replacement = "- [ ] " + title + " (n" + number + ")";
        if (!take.empty()) replacement += "\n  " + take;
        replacements.push_back(std::move(replacement));
        log += "=== d" + number + ": " + f.draft.text + " ===\n" + answer + "\n\n";
    }

    // The agents took their time: the file may have changed meanwhile. Only
    // lines that still read as the drafts did are replaced, in order; every
    // other line stays as it is now.
    int read_error = 0;
    auto now = read_text(file, &read_error);
    if (!now) return failed(req, "could not write " + path_text(file) + ": " + process::error_text(read_error));
    std::deque<std::size_t> pending;
    for (std::size_t i = 0; i < found.size(); ++i) pending.push_back(i);
    std::string composed;
    int added = 0;
    for (const auto& line : split_lines(*now)) {
        bool replaced = false;
        for (auto it = pending.begin(); it != pending.end(); ++it) {
            if (found[*it].line != line) continue;
            composed += replacements[*it];
            pending.erase(it);
            replaced = true;
            ++added;
            break;
        }
        if (!replaced) composed += line;
        composed += '\n';
    }
    if (added > 0) {
        errno = 0;
        if (!files::write_atomic(file, composed))
            return failed(req, "could not write " + path_text(file) + ": " + process::error_text(errno ? errno : EIO));
    }

    std::error_code ec;
    const fs::path log_dir = fs::path(req.path) / ".quillvane";
    fs::create_directories(log_dir, ec);
    (void)files::write_atomic(log_dir / "board-synthesis.log", log);

    json out = json::object();
    out["added"] = added;
    out["agent"] = agent;
    out["id"] = req.id ? json(*req.id) : json(nullptr);
    out["ok"] = true;
    out["path"] = req.path;
    return out;
}

}  // namespace qv::board
