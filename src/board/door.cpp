#include "board/door.h"

#include <cstdio>
#include <memory>
#include <system_error>
#include <thread>
#include <variant>

#include "board/files.h"
#include "board/synthesis.h"
#include "core/json_decode.h"

namespace qv::board {
namespace {

// Lives as long as the registrar and as long as any job that still runs.
struct State {
    explicit State(platform::Shell& s) : shell(s) {}
    platform::Shell& shell;
    FolderQueue queue;
};

// A load or a save: the handler's answer, or the undecodable-payload one,
// on "board-file-result".
template <class Request>
void answer_file_request(platform::Shell& shell, const std::variant<Request, std::string>& decoded,
                         nlohmann::json (*handle)(const Request&)) {
    const auto result = std::holds_alternative<std::string>(decoded) ? undecodable(std::get<std::string>(decoded))
                                                                     : handle(std::get<Request>(decoded));
    shell.emit("board-file-result", json_decode::dump(result));
}

}  // namespace

void attach(core::Registrar& r) {
    auto state = std::make_shared<State>(r.shell());
    r.own<std::shared_ptr<State>>(state);

    // Loads and saves are quick single file steps: answered right here, in
    // the order their events come.
    r.listen("board-file-load", [state](const std::string& payload) {
        answer_file_request(state->shell, decode_load(payload), load_board_file);
    });
    r.listen("board-file-save", [state](const std::string& payload) {
        answer_file_request(state->shell, decode_save(payload), save_board_file);
    });
    // A job runs agents for minutes: each gets a thread of its own.
    r.listen("board-synthesize", [state](const std::string& payload) {
        auto decoded = decode_synthesize(payload);
        auto job = [state, decoded] {
            nlohmann::json result;
            if (std::holds_alternative<std::string>(decoded)) {
                result = undecodable(std::get<std::string>(decoded));
            } else {
                SynthesisContext ctx;
                ctx.emit = [state](std::string_view event, std::string p) { state->shell.emit(event, std::move(p)); };
                ctx.queue = &state->queue;
                result = synthesize_board(ctx, std::get<BoardSynthesizeRequest>(decoded));
            }
            state->shell.emit("board-synthesize-result", json_decode::dump(result));
        };
        try {
            std::thread(job).detach();
        } catch (const std::system_error& e) {
            // No thread: the page still hears that nothing was done.
            nlohmann::json out = nlohmann::json::object();
            out["error"] = std::string("could not start the job: ") + e.what();
            if (auto* req = std::get_if<BoardSynthesizeRequest>(&decoded)) {
                out["id"] = req->id ? nlohmann::json(*req->id) : nlohmann::json(nullptr);
                out["path"] = req->path;
            }
            out["ok"] = false;
            state->shell.emit("board-synthesize-result", json_decode::dump(out));
        }
    });
    r.announce("boardFiles");
}

}  // namespace qv::board
