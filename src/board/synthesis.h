// The synthesis job: every draft line of a folder's TODO.md ("- [ ] text
// (dN)") is described by an agent command run once in that folder, and the
// line is rewritten as a titled to-do ("- [ ] title (nN)") with the agent's
// take below it. The agents' whole answers go to .quillvane/board-synthesis.log.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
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

// Jobs on one folder run one after another; jobs on different folders run
// side by side.
class FolderQueue {
public:
    class Turn {
    public:
        Turn(FolderQueue& queue, std::string key);
        ~Turn();
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;

    private:
        FolderQueue& queue_;
        std::string key_;
        std::shared_ptr<std::mutex> lock_;
    };

private:
    struct Entry {
        std::shared_ptr<std::mutex> lock = std::make_shared<std::mutex>();
        int users = 0;
    };
    std::mutex mu_;
    std::map<std::string, Entry> entries_;
};

struct SynthesisContext {
    // Sends one event to the page.
    std::function<void(std::string_view event, std::string payload)> emit;
    // The PATH the agents get; asked afresh before every agent start.
    std::function<std::string()> synthesis_path;
    FolderQueue* queue = nullptr;
};

// Runs the whole job and gives the result (keys in ascending order). Never
// throws a failure: each one becomes the failed shape.
nlohmann::json synthesize_board(const SynthesisContext& ctx, const BoardSynthesizeRequest& req);

// The login shell's PATH as the agents get it, computed now.
std::string default_synthesis_path();

}  // namespace qv::board
