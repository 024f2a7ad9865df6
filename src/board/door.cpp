#include "board/door.h"

#include <cstdio>
#include <memory>
#include <variant>

#include "board/files.h"
#include "board/synthesis.h"
#include "core/json_decode.h"
#include "core/thread.h"
#include "core/worker.h"

namespace qv::board {
namespace {

// Lives as long as the registrar and as long as any job that still runs.
struct State : std::enable_shared_from_this<State> {
    State(core::Outlet& s, const SynthesisLimits& l) : shell(s), limits(l), slots(l.max_jobs) {}
    core::Outlet& shell;
    const SynthesisLimits limits;
    JobSlots slots;
    // Every file step in a project folder runs here, in the order the page
    // asked, never on the thread that delivers page events: one slow or
    // stuck file holds up the board's own answers, nobody else's. Last, so
    // it stops (running what is queued) before the rest goes.
    core::SerialWorker worker{"board"};
};

json_decode::json refusal(const BoardSynthesizeRequest& req, const std::string& error) {
    nlohmann::json out = nlohmann::json::object();
    out["error"] = error;
    out["id"] = req.id ? nlohmann::json(*req.id) : nlohmann::json(nullptr);
    out["ok"] = false;
    out["path"] = req.path;
    return out;
}

// A load or a save: the handler's answer, or the undecodable-payload one,
// on "board-file-result".
// Jobs on the worker hold the state by plain pointer: the worker is the
// state's last member, so the state outlives every job it runs (a shared
// owner there could make the worker's own thread end the worker).
template <class Request>
void answer_file_request(State* state, const char* event, std::variant<Request, std::string> decoded,
                         nlohmann::json (*handle)(const Request&, bool)) {
    state->worker.post(event, [state, decoded = std::move(decoded), handle] {
        if (auto* error = std::get_if<std::string>(&decoded)) {
            state->shell.emit("board-file-result", json_decode::dump(undecodable(*error)));
            return;
        }
        const auto& req = std::get<Request>(decoded);
        // While the folder's job runs, its own write may be under way.
        const auto result = handle(req, !state->slots.holds(folder_key(req.path)));
        state->shell.emit("board-file-result", json_decode::dump(result));
    });
}

// Runs one admitted job on a thread of its own and gives its folder's slot
// back before the page hears the result, so a request made on that answer
// is let in.
void run_job(const std::shared_ptr<State>& state, BoardSynthesizeRequest req, std::string key) {
    auto job = [state, req, key] {
        SynthesisContext ctx;
        ctx.emit = [state](std::string_view event, std::string p) { state->shell.emit(event, std::move(p)); };
        ctx.limits = state->limits;
        nlohmann::json result;
        try {
            result = synthesize_board(ctx, req);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "quillvane: board-synthesize: the job for %s failed: %s\n", req.path.c_str(),
                         e.what());
            result = refusal(req, std::string("the job failed: ") + e.what());
        }
        state->slots.release(key);
        state->shell.emit("board-synthesize-result", json_decode::dump(result));
    };
    if (auto t = core::try_start_thread(job)) {
        t->detach();
        return;
    }
    // No thread: the page still hears that nothing was done.
    std::fprintf(stderr, "quillvane: board-synthesize: no thread for the job of %s\n", req.path.c_str());
    state->slots.release(key);
    state->shell.emit("board-synthesize-result",
                      json_decode::dump(refusal(req, "could not start the job: no thread for it")));
}

}  // namespace

void attach(core::Registrar& r) { attach_with(r, SynthesisLimits{}); }

void attach_with(core::Registrar& r, const SynthesisLimits& limits) {
    auto owned = std::make_shared<State>(r.outlet(), limits);
    r.own<std::shared_ptr<State>>(owned);
    State* state = owned.get();

    r.listen("board-file-load", [state](const std::string& payload) {
        answer_file_request(state, "board-file-load", decode_load(payload), load_board_file);
    });
    r.listen("board-file-save", [state](const std::string& payload) {
        answer_file_request(state, "board-file-save", decode_save(payload), save_board_file);
    });
    // A job runs agents for minutes on a thread of its own; one per folder
    // at a time and a few at once, later ones answered at once with why.
    // Admission looks at the folder on disk, so it runs on the worker.
    r.listen("board-synthesize", [state](const std::string& payload) {
        auto decoded = decode_synthesize(payload);
        state->worker.post("board-synthesize", [state, decoded = std::move(decoded)] {
            if (auto* error = std::get_if<std::string>(&decoded)) {
                state->shell.emit("board-synthesize-result", json_decode::dump(undecodable(*error)));
                return;
            }
            const auto& req = std::get<BoardSynthesizeRequest>(decoded);
            const std::string key = folder_key(req.path);
            if (auto why = state->slots.take(key); !why.empty()) {
                state->shell.emit("board-synthesize-result", json_decode::dump(refusal(req, why)));
                return;
            }
            // A job's thread shares the state: it may outlive the door.
            auto shared = state->weak_from_this().lock();
            if (!shared) {
                state->slots.release(key);
                state->shell.emit("board-synthesize-result",
                                  json_decode::dump(refusal(req, "the program is closing")));
                return;
            }
            remove_stale_job_files(req.path);
            run_job(shared, req, key);
        });
    });
    r.announce("boardFiles");
}

}  // namespace qv::board
