#include "pty/events.h"

#include <cstdio>

#include "core/json_decode.h"

namespace qv::pty {
namespace {

using json_decode::Fields;

template <class R, class Fill>
std::optional<R> decode(std::string_view payload, Fill&& fill) {
    auto value = json_decode::parse_strict(payload);
    if (!value) return std::nullopt;
    R r;
    Fields f(*value);
    fill(f, r);
    if (!f.ok()) return std::nullopt;
    return r;
}

}  // namespace

std::optional<SpawnReq> decode_spawn(std::string_view payload) {
    return decode<SpawnReq>(payload, [](Fields& f, SpawnReq& r) {
        f.required("id", r.id)
            .optional("cwd", r.cwd)
            .optional("cmd", r.cmd)
            .optional("args", r.args)
            .optional("label", r.label)
            .optional("cols", r.cols)
            .optional("rows", r.rows);
    });
}

std::optional<InputReq> decode_input(std::string_view payload) {
    return decode<InputReq>(payload, [](Fields& f, InputReq& r) { f.required("id", r.id).required("data", r.data); });
}

std::optional<ResizeReq> decode_resize(std::string_view payload) {
    return decode<ResizeReq>(payload, [](Fields& f, ResizeReq& r) {
        f.required("id", r.id).required("cols", r.cols).required("rows", r.rows);
    });
}

std::optional<IdReq> decode_id(std::string_view payload) {
    return decode<IdReq>(payload, [](Fields& f, IdReq& r) { f.required("id", r.id); });
}

std::string list_payload(const std::vector<SessionInfo>& sessions) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& s : sessions) {
        nlohmann::ordered_json item;
        item["id"] = s.id;
        item["exited"] = s.exited;
        item["label"] = s.label;
        item["cmd"] = s.cmd;
        list.push_back(std::move(item));
    }
    nlohmann::ordered_json out;
    out["sessions"] = std::move(list);
    return json_decode::dump(out);
}

Emit shell_emit(core::Outlet& shell) {
    // Every payload the registry emits comes from its own writers (the byte
    // array writer, the JSON library's dump), so the bridge need not parse it
    // again: for terminal output that check cost most of the reader thread.
    return [&shell](std::string_view event, std::string payload, std::function<void()> taken) {
        shell.emit_built(event, platform::BuiltJson(std::move(payload)), std::move(taken));
    };
}

EmitStream shell_emit_stream(core::Outlet& shell) {
    return [&shell](std::string_view event, std::string_view stream, std::string payload,
                    std::function<void()> taken) {
        shell.emit_stream(event, stream, platform::BuiltJson(std::move(payload)), std::move(taken));
    };
}

std::shared_ptr<Registry> init(core::Registrar& shell, Options options) {
    if (!options.emit) {
        options.emit = shell_emit(shell.outlet());
        if (!options.emit_stream) options.emit_stream = shell_emit_stream(shell.outlet());
    }
    auto reg = Registry::create(std::move(options));

    shell.listen("pty-spawn", [reg](const std::string& p) {
        if (auto r = decode_spawn(p)) reg->spawn(*r);
    });
    shell.listen("pty-input", [reg](const std::string& p) {
        if (auto r = decode_input(p)) reg->write_input(r->id, std::move(r->data));
    });
    shell.listen("pty-resize", [reg](const std::string& p) {
        if (auto r = decode_resize(p)) reg->resize(r->id, r->cols, r->rows);
    });
    shell.listen("pty-kill", [reg](const std::string& p) {
        if (auto r = decode_id(p)) reg->kill(r->id);
    });
    shell.listen("pty-list", [reg](const std::string&) { reg->emit("pty-list-result", list_payload(reg->list())); });
    shell.listen("pty-replay", [reg](const std::string& p) {
        if (auto r = decode_id(p)) reg->emit_replay(r->id);
    });
    shell.listen("harnesses-list", [reg](const std::string&) {
        reg->emit("harnesses-list-result", shared::harness_status_payload(reg->options().paths.launch));
    });
    auto probes = std::make_shared<shared::ProbeGate>();
    shell.listen("harness-ready", [reg, probes](const std::string& p) {
        auto r = decode_id(p);
        if (!r) return;
        Registry* self = reg.get();  // kept alive by the thread itself
        // Any other name is only looked for on the PATH: answered at once.
        if (!shared::is_harness(r->id)) {
            const shared::Readiness ready = shared::probe_ready(r->id, self->options().paths.launch);
            self->emit("harness-ready-result", shared::harness_ready_payload(r->id, ready));
            return;
        }
        // OpenClaw's status command may take seconds, so the probe has a
        // thread of its own; one per agent program at a time, whose answer
        // serves every request that came meanwhile.
        if (!probes->begin(r->id)) return;
        const bool started = reg->start_thread([self, probes, id = r->id] {
            const shared::Readiness ready = shared::probe_ready(id, self->options().paths.launch);
            probes->end(id);
            self->emit("harness-ready-result", shared::harness_ready_payload(id, ready));
        });
        if (started) return;
        probes->end(r->id);
        if (reg->stopping()) return;
        // No thread for the probe: the page hears that the agent is not
        // known to be ready, and why, instead of waiting for an answer.
        std::fprintf(stderr, "quillvane: harness-ready: no thread for the probe of %s\n", r->id.c_str());
        self->emit("harness-ready-result",
                   shared::harness_ready_payload(r->id, shared::Readiness{false, std::string("no thread for the readiness probe")}));
    });
    return reg;
}

}  // namespace qv::pty
