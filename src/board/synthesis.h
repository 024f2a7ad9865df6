// The synthesis job: every draft line of a folder's TODO.md ("- [ ] text
// (dN)") is described by an agent command run once in that folder, and the
// line is rewritten as a titled to-do ("- [ ] title (nN)") with the agent's
// take below it. The agents' whole answers go to .quillvane/board-synthesis.log.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace qv::board {

struct BoardSynthesizeRequest {
    std::optional<std::string> id;
    std::string path;
    std::optional<std::string> agent;
};

std::variant<BoardSynthesizeRequest, std::string> decode_synthesize(std::string_view payload);

struct Draft {
    std::uint32_t number = 0;
    std::string text;
};

// The draft in one line of TODO.md (without its line ending), if it is one.
std::optional<Draft> parse_draft(std::string_view line);

struct AgentCommand {
    std::string program;
    std::vector<std::string> args;  // without the program itself
};

// "claude" and "codex" have a row; any other name has none.
std::optional<AgentCommand> react_agent_args(std::string_view agent, const std::string& prompt);

// The title from the answer's first line (the draft text when nothing is
// left of it) and the take from its later lines.
std::string answer_title(std::string_view answer, std::string_view draft_text);
std::string answer_take(std::string_view answer);

// What one job may take: each agent run's time and answer, and how many
// jobs (each on a folder of its own) may run at once.
struct SynthesisLimits {
    std::chrono::milliseconds agent_time = std::chrono::minutes(10);
    std::size_t answer_cap = 1u << 20;
    std::size_t max_jobs = 4;
};

// The folders that have a job running: one job per folder, and no more
// than a few at once. Asking for a slot never waits.
class JobSlots {
public:
    explicit JobSlots(std::size_t max_jobs) : max_(max_jobs) {}
    // Empty when the slot for `key` is now held (until release), else why not.
    std::string take(const std::string& key);
    void release(const std::string& key);
    // Whether a job holds the slot for `key` now.
    bool holds(const std::string& key);
    std::size_t running();

private:
    std::mutex mu_;
    std::set<std::string> held_;
    std::size_t max_;
};

inline constexpr std::string_view kJobRunning = "a job for this folder is running";

struct SynthesisContext {
    // Sends one event to the page.
    std::function<void(std::string_view event, std::string payload)> emit;
    // The PATH the agents get; asked afresh before every agent start.
    std::function<std::string()> synthesis_path;
    SynthesisLimits limits;
};

// The key that names one folder among the running jobs: its canonical form,
// so two spellings of one folder meet.
std::string folder_key(const std::string& folder);

// Runs the whole job and gives the result (keys in ascending order). Never
// throws a failure: each one becomes the failed shape.
// Removes what killed writes left beside the folder's TODO.md and the job's
// log. Run when the folder's job is admitted, on the thread that runs the
// folder's loads and saves, so no write of those files is under way.
void remove_stale_job_files(const std::string& folder);
nlohmann::json synthesize_board(const SynthesisContext& ctx, const BoardSynthesizeRequest& req);

// The login shell's PATH as the agents get it, computed now.
std::string default_synthesis_path();

}  // namespace qv::board
