#include "tools/door.h"

#include <cstdio>
#include <optional>
#include <string>

#include "core/json_decode.h"
#include "core/worker.h"
#include "shared/seat_layout.h"
#include "tools/state.h"

namespace qv::tools {
namespace {

using json = nlohmann::json;
using ojson = nlohmann::ordered_json;

// One JSON object; `read` fills the record from its members. The page hands
// on what the web host answered (a tool description), which is copied and
// written into the seat's files, each a step per level: a payload nested
// deeper than the user-file limit is dropped like any other that does not
// decode.
template <class Read>
bool decode(const std::string& payload, Read&& read) {
    auto value = json_decode::parse_strict(payload, json_decode::kUserFileMaxDepth);
    if (!value || !value->is_object()) return false;
    json_decode::Fields f(*value);
    read(f);
    return f.ok();
}

std::string joined(const std::string& a, const std::string& b) {
    if (a.empty()) return b;
    if (b.empty()) return a;
    return a + "\n" + b;
}

}  // namespace

void attach(core::Registrar& r) { attach(r, DoorOptions{}); }

void attach(core::Registrar& r, DoorOptions options) {
    auto& shell = r.outlet();
    // Seat folders belong to their agents: every step that reads or writes
    // them runs on this worker, in the order the page asked, never on the
    // thread that delivers page events.
    auto& worker = options.worker ? *options.worker : r.own<core::SerialWorker>("tools");

    // Only the tool service's own connect pages are opened.
    r.listen("open-composio-connect", [&shell](const std::string& payload) {
        std::string url;
        if (!decode(payload, [&](json_decode::Fields& f) { f.required("url", url); })) return;
        if (!composio_url_allowed(url)) {
            std::fprintf(stderr, "quillvane: open-composio-connect: not a connect page of the tool service\n");
            return;
        }
        if (!shell.open(url)) std::fprintf(stderr, "quillvane: open-composio-connect: the opener could not start\n");
    });

    r.listen("composio-status", [&shell, &worker](const std::string& payload) {
        std::string dir;
        if (!decode(payload, [&](json_decode::Fields& f) { f.required("dir", dir); })) return;
        worker.post("composio-status", [&shell, dir = std::move(dir)] {
        const auto id = ensure_composio_user_id();
        const auto connections = read_composio_connections();
        std::vector<std::string> tools;
        if (const auto folder = seat_tools_dir(dir)) tools = enabled_tools(*folder);
        ojson out;
        out["dir"] = dir;
        out["user_id"] = id.value_or("");
        out["connections"] = connections.value;
        out["enabled_tools"] = tools;
        shell.emit("composio-status-result", json_decode::dump(out));
        });
    });

    r.listen("composio-connection-save", [&shell, &worker](const std::string& payload) {
        std::string app, connection_id, status;
        if (!decode(payload, [&](json_decode::Fields& f) {
                f.required("app", app).required("connection_id", connection_id).required("status", status);
            }))
            return;
        worker.post("composio-connection-save", [&shell, app = std::move(app), connection_id = std::move(connection_id),
                     status = std::move(status)] {
        auto c = read_composio_connections();
        if (c.value.is_object()) c.value[app] = ojson{{"connection_id", connection_id}, {"status", status}};
        // A file that is there but refused by the reader is kept as it is,
        // and the answer says why nothing was saved.
        std::string error = c.error;
        if (c.writable && !write_composio_connections(c.value, c.bom) && error.empty())
            error = "the connections could not be saved";
        ojson out;
        out["connections"] = c.value;
        if (!error.empty()) out["error"] = error;
        shell.emit("composio-connection-save-result", json_decode::dump(out));
        });
    });

    r.listen("composio-tools-toggle", [&shell, &worker](const std::string& payload) {
        std::string dir, tool;
        bool enabled = false;
        if (!decode(payload, [&](json_decode::Fields& f) {
                f.required("dir", dir).required("tool", tool).required("enabled", enabled);
            }))
            return;
        worker.post("composio-tools-toggle", [&shell, dir = std::move(dir), tool = std::move(tool), enabled] {
            std::string error;
            if (const auto folder = seat_tools_dir(dir))
                error = toggle_tool(*folder, tool, enabled);
            else
                error = shared::check_seat(dir).reason;
            ojson out;
            out["dir"] = dir;
            out["tool"] = tool;
            out["enabled"] = enabled;
            if (!error.empty()) out["error"] = error;
            shell.emit("composio-tools-toggle-result", json_decode::dump(out));
        });
    });

    r.listen("composio-configs-write", [&shell, &worker](const std::string& payload) {
        std::string dir;
        std::optional<json> mcp;
        if (!decode(payload, [&](json_decode::Fields& f) { f.required("dir", dir).optional("mcp", mcp); })) return;
        worker.post("composio-configs-write", [&shell, dir = std::move(dir), mcp = std::move(mcp)] {
        bool ok = false;
        std::string error;
        std::optional<ojson> description;
        if (mcp) {
            description = mcp_description(*mcp);
            if (!description)
                error = "the tool description is nested deeper than " + std::to_string(kDescriptionMaxDepth) +
                        " levels; nothing is written";
        }
        // Only servers reached by URL are written for the agents; a
        // description that names a local program to run is refused whole.
        const auto check = shared::check_seat(dir);
        if (error.empty() && !check.seat) error = "not a staff seat: " + check.reason;
        if (error.empty() && description && !mcp_description_allowed(*description))
            error = "the tool description names a local program to run; only servers reached by URL are written";
        if (error.empty()) {
            const auto claude = write_composio_claude_config(*check.seat, description);
            const auto codex = write_composio_codex_config(*check.seat, description);
            ok = claude.ok && codex.ok;
            error = joined(claude.error, codex.error);
        }
        ojson out;
        out["dir"] = dir;
        out["ok"] = ok;
        if (!error.empty()) out["error"] = error;
        shell.emit("composio-configs-write-result", json_decode::dump(out));
        });
    });

    r.listen("composio-fanout-seats", [&shell, &worker](const std::string& payload) {
        std::string app;
        if (!decode(payload, [&](json_decode::Fields& f) { f.required("app", app); })) return;
        worker.post("composio-fanout-seats", [&shell, app = std::move(app)] {
            ojson out;
            out["app"] = app;
            out["dirs"] = seats_with_composio_tool(app);
            shell.emit("composio-fanout-seats-result", json_decode::dump(out));
        });
    });
}

}  // namespace qv::tools
