#include "board/synthesis.h"

#include <sys/stat.h>

#include <cerrno>
#include <deque>
#include <filesystem>

#include "board/files.h"
#include "board/text.h"
#include "core/guarded.h"
#include "core/front_matter.h"
#include "core/json_decode.h"
#include "core/process.h"
#include "core/text.h"
#include "core/utf8.h"
#include "shared/login_path.h"

namespace qv::board {
namespace fs = std::filesystem;
using nlohmann::json;
using core::trim;
using core::trim_start;

// Only the path is required. An absent agent stays unset here and becomes "claude" in
// synthesize_board.
std::variant<BoardSynthesizeRequest, std::string> decode_synthesize(std::string_view payload) {
    BoardSynthesizeRequest r;
    auto err = json_decode::decode_record(payload, "BoardSynthesizeRequest",
                             {{"id", false, nullptr, &r.id}, {"path", true, &r.path}, {"agent", false, nullptr, &r.agent}});
    if (err) return *err;
    return r;
}

namespace {

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// The bullet is three bytes in UTF-8, so it is matched as a whole before the one-byte test. The
// loop handles any mix of both, such as "• - ## ".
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

// TODO.md as it is now, read as one name in the folder (a link, a pipe or a
// huge file in its place is refused with the reason).
guarded::Read read_todo(const fs::path& folder, const fs::path& name) {
    return guarded::read_in(folder, name, guarded::kBoardFileCap);
}

// Relative to the project folder: log_refusal joins it to the folder for its check, while the
// guarded calls take folder and name apart.
const fs::path kLog = fs::path(".quillvane") / "board-synthesis.log";

// Why the log could not be written where it belongs, checked before any
// agent runs: a link or a special file at .quillvane or at the log.
std::string log_refusal(const fs::path& folder) {
    // lstat looks at the name itself, so a link is seen as a link and not as its target. A name
    // that is not there is no objection, since the log and its folder are made at the end of the
    // job.
    struct stat st {};
    const fs::path dir = folder / ".quillvane";
    if (::lstat(dir.c_str(), &st) != 0) return {};
    if (S_ISLNK(st.st_mode)) return ".quillvane is a link";
    if (!S_ISDIR(st.st_mode)) return ".quillvane is not a folder";
    const fs::path log = folder / kLog;
    if (::lstat(log.c_str(), &st) != 0) return {};
    if (S_ISLNK(st.st_mode)) return "board-synthesis.log is a link";
    if (!S_ISREG(st.st_mode)) return "board-synthesis.log is not a regular file";
    return {};
}

// Uses the largest unit that divides the time evenly, so nothing is rounded: 300000 gives "5
// minutes", 90000 gives "90 seconds" and 1500 gives "1500 ms".
std::string duration_words(std::chrono::milliseconds ms) {
    const auto count = ms.count();
    if (count >= 60000 && count % 60000 == 0) return std::to_string(count / 60000) + (count == 60000 ? " minute" : " minutes");
    if (count >= 1000 && count % 1000 == 0) return std::to_string(count / 1000) + (count == 1000 ? " second" : " seconds");
    return std::to_string(count) + " ms";
}

}  // namespace

// Links and ".." are resolved, so two spellings of one folder compete for the same slot. A path
// that cannot be resolved is its own key, as given.
std::string folder_key(const std::string& folder) {
    std::error_code ec;
    auto canonical = fs::canonical(fs::path(folder), ec);
    return ec ? folder : canonical.string();
}

// An empty answer means the slot is taken and must be given back with release; other text is the
// reason for refusing. Test and insert happen under one lock, so two callers cannot both get the
// last slot. The folder's own job is looked for first, so that reason wins even when all slots are
// full.
std::string JobSlots::take(const std::string& key) {
    std::lock_guard guard(mu_);
    if (held_.count(key)) return std::string(kJobRunning);
    if (held_.size() >= max_)
        return std::to_string(max_) + " board jobs are running; try again when one has finished";
    held_.insert(key);
    return {};
}

bool JobSlots::holds(const std::string& key) {
    std::lock_guard guard(mu_);
    return held_.count(key) != 0;
}

// Needs the very string that take was given. The door keeps that key with the job instead of
// computing it again, as the folder may have moved meanwhile. Releasing a key that is not held
// does nothing.
void JobSlots::release(const std::string& key) {
    std::lock_guard guard(mu_);
    held_.erase(key);
}

std::size_t JobSlots::running() {
    std::lock_guard guard(mu_);
    return held_.size();
}

// Accepts an unticked box, with or without a list mark, that ends in "(d<number>)". "- [ ] Fix
// login (d12)" gives number 12 and the text "Fix login"; a line with "[x]" or without the closing
// mark gives nothing.
std::optional<Draft> parse_draft(std::string_view line) {
    std::string_view s = trim_start(line);
    if (starts_with(s, "- ") || starts_with(s, "* ")) s.remove_prefix(2);
    if (!starts_with(s, "[ ]")) return std::nullopt;
    s = trim(s.substr(3));
    if (s.empty() || s.back() != ')') return std::nullopt;
    s.remove_suffix(1);
    // The last "(d" is the one that counts, so "Fix (draft) page (d3)" keeps "(draft)" in its
    // text.
    const auto at = s.rfind("(d");
    if (at == std::string_view::npos) return std::nullopt;
    auto number = core::parse_u32(s.substr(at + 2));
    if (!number) return std::nullopt;
    return Draft{*number, std::string(trim(s.substr(0, at)))};
}

// The prompt is a single argument, so its spaces and quotes need no escaping. An agent not known
// here gives nothing, and the caller chooses the fallback.
std::optional<AgentCommand> react_agent_args(std::string_view agent, const std::string& prompt) {
    if (agent == "claude")
        return AgentCommand{"claude", {"-p", prompt, "--permission-mode", "acceptEdits", "--allowedTools", "Read,Glob,Grep"}};
    if (agent == "codex")
        return AgentCommand{"codex", {"exec", "--skip-git-repo-check", "--ephemeral", "-s", "read-only", prompt}};
    return std::nullopt;
}

// Expects an answer already trimmed, so that the first line is the one with the title. "##
// **Title: Cache the index**" loses the leading marks, then the trailing stars, then the label,
// and becomes "Cache the index". If nothing is left, the draft's own text is used.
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

// Everything after the title line is joined with single spaces and blank lines are dropped, so the
// take fits on the one indented line below its task.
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

std::string default_synthesis_path() { return shared::login_path::compute(/*canonical_forms=*/false); }

// Call this only while holding the folder's slot and before its job starts: a job's own unfinished
// write could otherwise be taken for a leftover.
void remove_stale_job_files(const std::string& folder) {
    if (!usable_folder(folder)) return;
    const auto resolved = board_file_path(folder, "board");
    if (resolved.error.empty()) guarded::remove_stale_in(folder, resolved.file.filename());
    guarded::remove_stale_in(folder, kLog);
}

json synthesize_board(const SynthesisContext& ctx, const BoardSynthesizeRequest& req) {
    const std::string agent = req.agent.value_or("claude");
    if (agent.find('\0') != std::string::npos || !usable_folder(req.path)) return failed(req, std::string(kNoFolder));

    auto resolved = board_file_path(req.path, "board");
    if (!resolved.error.empty()) return failed(req, resolved.error);
    const fs::path file = resolved.file;
    const fs::path folder(req.path);
    const fs::path name = file.filename();

    // A missing file, or one that is not UTF-8 text, holds no drafts; one
    // that cannot be read safely is refused with the reason.
    auto first = read_todo(folder, name);
    if (first.state == guarded::Read::State::refused) return failed(req, first.reason);
    const auto lines = split_lines(first.ok() && utf8::valid(first.bytes) ? first.bytes : std::string());
    struct Found {
        std::string line;  // the draft line as read
        Draft draft;
    };
    std::vector<Found> found;
    for (const auto& line : lines)
        if (auto d = parse_draft(line)) found.push_back({line, std::move(*d)});
    // Having nothing to do is a success marked as skipped, not an error, and no agent or log is
    // involved.
    if (found.empty()) {
        json out = json::object();
        out["id"] = req.id ? json(*req.id) : json(nullptr);
        out["ok"] = true;
        out["path"] = req.path;
        out["reason"] = "No drafts";
        out["skipped"] = true;
        return out;
    }

    // The log's place is checked before any agent runs, so a job that
    // could not keep its log does nothing at all.
    if (auto refusal = log_refusal(folder); !refusal.empty()) return failed(req, refusal);

    // Each pass of the loop adds exactly one entry or leaves the function, so replacements[i]
    // belongs to found[i]. The merge below relies on this.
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
        // Any agent name other than the two known ones runs codex.
        auto command = react_agent_args(agent, prompt);
        if (!command) command = react_agent_args("codex", prompt);

        auto env = process::current_environment();
        // The same PATH is given for the run and in the agent's environment, so programs the agent
        // starts itself are looked up in the same folders.
        const std::string path = ctx.synthesis_path ? ctx.synthesis_path() : default_synthesis_path();
        process::set_variable(env, "PATH", path);
        process::set_variable(env, "QUILLVANE_BOARD_JOB", "1");
        process::Command run;
        run.argv.push_back(command->program);
        run.argv.insert(run.argv.end(), command->args.begin(), command->args.end());
        run.path = path;
        run.env = std::move(env);
        run.folder = req.path;
        // An agent that hangs, or talks without end, must not hold the job
        // (and its folder) for ever; and none outlives the program.
        run.time_limit = ctx.limits.agent_time;
        run.max_output = ctx.limits.answer_cap;
        run.end_with_run = true;
        const auto result = process::run(run);
        // The time and size limits are tested before the exit status, so an agent that was stopped
        // is reported by the limit it hit.
        if (!result.started)
            return failed(req, "could not launch " + command->program + ": " + process::error_text(result.start_error));
        const std::string which = command->program + " (describe d" + number + ")";
        if (result.timed_out)
            return failed(req, which + " took longer than " + duration_words(ctx.limits.agent_time) + " and was stopped");
        if (result.out_cut)
            return failed(req, which + " answer too large (over " + guarded::size_words(ctx.limits.answer_cap) + ")");
        if (!result.succeeded()) {
            const std::string code =
                result.signaled || !result.code ? std::string("signal") : std::to_string(*result.code);
            return failed(req, command->program + " (describe d" + number + ") exited with " + code);
        }
        const std::string decoded = utf8::lossy(result.out);
        const std::string answer(trim(decoded));
        const std::string title = answer_title(answer, f.draft.text);
        const std::string take = answer_take(answer);
        // The mark changes from "(d7)" to "(n7)", so parse_draft no longer takes the line for a
        // draft and a later job passes it by.
        std::string replacement = "- [ ] " + title + " (n" + number + ")";
        if (!take.empty()) replacement += "\n  " + take;
        replacements.push_back(std::move(replacement));
        log += "=== d" + number + ": " + f.draft.text + " ===\n" + answer + "\n\n";
    }

    // The agents took their time: the file may have changed meanwhile. Only
    // lines that still read as the drafts did are replaced, in order; every
    // other line stays as it is now.
    auto again = read_todo(folder, name);
    if (!again.ok()) return failed(req, "could not write " + path_text(file) + ": " + again.reason);
    if (!utf8::valid(again.bytes))
        return failed(req, "could not write " + path_text(file) + ": " + path_text(name) + " is no longer UTF-8 text");
    const std::optional<std::string> now = std::move(again.bytes);
    // Holds the drafts not yet matched, in file order. Each is used once, so two identical draft
    // lines get their own answers in turn; if one of them was deleted meanwhile, the remaining
    // line gets the first answer and the second is left out.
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
    // With no draft line left as it was, the file is not touched. The log is still written, so the
    // agents' answers can be found there.
    if (added > 0) {
        const auto written = guarded::write_in(folder, name, composed);
        if (!written.ok) return failed(req, "could not write " + path_text(file) + ": " + written.reason);
    }

    // Only the log in the folder's own .quillvane is written, never what a
    // link there names.
    guarded::WriteOptions log_options;
    log_options.make_dirs = true;
    const auto logged = guarded::write_in(folder, kLog, log, log_options);

    json out = json::object();
    out["added"] = added;
    out["agent"] = agent;
    out["id"] = req.id ? json(*req.id) : json(nullptr);
    // The drafts are rewritten; a log that could not be kept is said so.
    if (!logged.ok) out["logError"] = logged.reason;
    out["ok"] = true;
    out["path"] = req.path;
    return out;
}

}  // namespace qv::board
