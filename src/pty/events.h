// The page's terminal events: "pty-spawn", "pty-input", "pty-resize",
// "pty-kill", "pty-list", "pty-replay", "harnesses-list" and "harness-ready",
// their request records and their answers.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/door.h"
#include "platform/shell.h"
#include "pty/registry.h"

namespace qv::pty {

struct InputReq {
    std::string id;
    std::string data;
};
struct ResizeReq {
    std::string id;
    std::uint16_t cols = 0;
    std::uint16_t rows = 0;
};
struct IdReq {
    std::string id;
};

// Strict decoding (see core/json_decode.h); nothing when the payload is not
// exactly the record.
std::optional<SpawnReq> decode_spawn(std::string_view payload);
std::optional<InputReq> decode_input(std::string_view payload);
std::optional<ResizeReq> decode_resize(std::string_view payload);
std::optional<IdReq> decode_id(std::string_view payload);

// {"sessions":[{"id":..,"exited":..,"label":..,"cmd":..},...]}
std::string list_payload(const std::vector<SessionInfo>& sessions);

// Emits through the window shell; `taken` runs once the page has taken the
// event (or it was dropped), so a slow page holds back the session's reader.
Emit shell_emit(core::Outlet& outlet);
// The same for a session's own events, each in its session's stream.
EmitStream shell_emit_stream(core::Outlet& outlet);

// Creates the session registry and registers the eight listeners, in order.
// Without options.emit, events go through the registrar's outlet.
std::shared_ptr<Registry> init(core::Registrar& r, Options options = {});

}  // namespace qv::pty
