#include "seats/door.h"

#include <cstdio>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "core/json_decode.h"
#include "core/capability.h"
#include "core/worker.h"
#include "seats/apps.h"
#include "seats/create.h"
#include "seats/migrate.h"

namespace qv::seats {
namespace {

using json = nlohmann::json;
using ojson = nlohmann::ordered_json;

// A request record of text fields: a JSON object with each key holding a
// string, or a JSON array of exactly that many strings in field order.
std::optional<std::vector<std::string>> decode_texts(std::string_view payload, std::initializer_list<const char*> keys) {
    auto value = json_decode::parse_strict(payload);
    if (!value) return std::nullopt;
    std::vector<std::string> out(keys.size());
    if (value->is_array()) {
        if (value->size() != keys.size()) return std::nullopt;
        for (std::size_t i = 0; i < keys.size(); ++i)
            if (!json_decode::decode_value((*value)[i], out[i])) return std::nullopt;
        return out;
    }
    json_decode::Fields f(*value);
    std::size_t i = 0;
    for (const char* key : keys) f.required(key, out[i++]);
    if (!f.ok()) return std::nullopt;
    return out;
}

}  // namespace

void attach(core::Registrar& r) {
    // Every seat is brought to the current level before any request of the
    // page (or a roster scan) can reach it.
    migrate_staff_seats();
    attach_with(r, r.own<core::SerialWorker>("seats"));
}

void attach_with(core::Registrar& r, core::SerialWorker& worker) {
    auto& shell = r.outlet();

    // The payload is not looked at: any request makes a seat.
    r.listen("staff-agent-create", [&worker, &shell](const std::string&) {
        worker.post("staff-agent-create", [&shell] {
            Created made;
            try {
                made = create_staff_agent(kGitStepLimit);
            } catch (const std::exception& e) {
                // Out of memory or the like: the page still hears why.
                made = Created{std::nullopt, std::string("the seat could not be made: ") + e.what()};
            }
            if (made.item) {
                shell.emit("staff-agent-created", json_decode::dump(core::to_json(*made.item)));
                return;
            }
            // No seat: an object without a "dir", saying why.
            std::fprintf(stderr, "quillvane: staff-agent-create: no seat: %s\n", made.error.c_str());
            ojson out;
            out["error"] = made.error.empty() ? std::string("the seat could not be made") : made.error;
            shell.emit("staff-agent-created", json_decode::dump(out));
        });
    });

    r.listen("seat-files-list", [&worker, &shell](const std::string& payload) {
        auto req = decode_texts(payload, {"dir"});
        if (!req) return;
        worker.post("seat-files-list", [&shell, dir = std::move((*req)[0])] {
            ojson apps = ojson::array();
            for (const auto& app : scan_seat_apps(dir)) {
                ojson a;
                a["name"] = app.name;
                a["path"] = app.path;
                apps.push_back(std::move(a));
            }
            ojson out;
            out["dir"] = dir;
            out["apps"] = std::move(apps);
            shell.emit("seat-files-list-result", json_decode::dump(out));
        });
    });

    r.listen("seat-app-content", [&worker, &shell](const std::string& payload) {
        auto req = decode_texts(payload, {"path"});
        if (!req) return;
        worker.post("seat-app-content", [&shell, path = std::move((*req)[0])] {
            ojson out;
            out["path"] = path;
            auto content = load_seat_app_content(path);
            out["html"] = content.html ? ojson(std::move(*content.html)) : ojson(nullptr);
            if (!content.html) out["error"] = content.error;
            shell.emit("seat-app-content-result", json_decode::dump(out));
        });
    });

    r.listen("seat-avatar-save", [&worker, &shell](const std::string& payload) {
        auto req = decode_texts(payload, {"dir", "base64"});
        if (!req) return;
        worker.post("seat-avatar-save", [&shell, dir = std::move((*req)[0]), data = std::move((*req)[1])] {
            ojson out;
            out["dir"] = dir;
            const std::string error = save_seat_avatar(dir, data);
            out["ok"] = error.empty();
            if (!error.empty()) out["error"] = error;
            shell.emit("seat-avatar-save-result", json_decode::dump(out));
        });
    });

    r.listen("seat-avatar-content", [&worker, &shell](const std::string& payload) {
        auto req = decode_texts(payload, {"dir"});
        if (!req) return;
        worker.post("seat-avatar-content", [&shell, dir = std::move((*req)[0])] {
            ojson out;
            out["dir"] = dir;
            auto avatar = load_seat_avatar(dir);
            out["base64"] = avatar.base64 ? ojson(std::move(*avatar.base64)) : ojson(nullptr);
            // A seat without a portrait is no failure; anything else says why.
            if (!avatar.base64 && !avatar.missing) out["error"] = avatar.error;
            shell.emit("seat-avatar-content-result", json_decode::dump(out));
        });
    });

    // Commands run on a thread of their own, never the one that delivers
    // page events, so the guarded read and write happen here.
    r.command("set_seat_name", [](const platform::Caller&, const json& args) -> platform::CommandResult {
        std::string dir, name;
        json_decode::Fields f(args);
        f.required("dir", dir).required("name", name);
        if (!f.ok()) return core::arg_error("set_seat_name", f.failed_key());
        if (auto err = set_seat_name(dir, name)) return {false, *err};
        return {true, "null"};
    });
}

}  // namespace qv::seats
