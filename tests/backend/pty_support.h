// A terminal-session registry on the fake shell, with a temporary HOME, a
// folder for fake agent programs that is the children's whole PATH (after
// the system folders' tools they need), and a log of what the sessions sent.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>

#include "child_support.h"
#include "pty/events.h"
#include "test_support.h"

namespace qv::test {

// The bytes of a "pty-output" or "pty-replay-output" payload. Read by hand:
// a JSON value per byte would make big outputs slow to check.
inline std::string data_bytes(const std::string& payload) {
    std::string out;
    const auto at = payload.find("\"data\":[");
    if (at == std::string::npos) throw std::runtime_error("no data in " + payload.substr(0, 80));
    const char* p = payload.c_str() + at + 8;
    if (*p == ']') return out;
    for (;;) {
        char* end = nullptr;
        const long v = std::strtol(p, &end, 10);
        if (end == p || v < 0 || v > 255) throw std::runtime_error("bad byte in " + payload.substr(0, 80));
        out.push_back(static_cast<char>(v));
        if (*end == ']') return out;
        if (*end != ',') throw std::runtime_error("bad array in " + payload.substr(0, 80));
        p = end + 1;
    }
}

// What the sessions sent, decoded once as it arrives.
class SessionLog {
public:
    explicit SessionLog(platform::FakeShell& shell) : shell_(shell) {}

    // Takes what the shell has recorded since the last call.
    void pull() {
        for (auto& e : shell_.take_emitted()) {
            if (e.event == "pty-output" || e.event == "pty-replay-output") {
                // Only the id is parsed as JSON.
                const std::string bytes = data_bytes(e.payload);
                const auto head = nlohmann::json::parse(e.payload.substr(0, e.payload.find(",\"data\":[")) + "}");
                const std::string id = head.at("id");
                if (e.event == "pty-output") {
                    output_[id] += bytes;
                    chunks_[id].push_back(bytes.size());
                } else {
                    replays_[id].push_back(bytes);
                }
                texts_.push_back({e.event, e.payload});
                events_.push_back({e.event, nlohmann::json{{"id", id}}});
                continue;
            }
            const auto v = nlohmann::json::parse(e.payload);
            if (e.event == "pty-exit") {
                exits_[v.at("id")].push_back(v.at("code"));
            }
            events_.push_back({e.event, v});
            texts_.push_back({e.event, e.payload});
        }
    }

    std::string output(const std::string& id) {
        pull();
        return output_[id];
    }
    std::vector<std::size_t> chunks(const std::string& id) {
        pull();
        return chunks_[id];
    }
    std::vector<nlohmann::json> exits(const std::string& id) {
        pull();
        return exits_[id];
    }
    // The bytes of each "pty-replay-output" for the id.
    std::vector<std::string> replays(const std::string& id) {
        pull();
        return replays_[id];
    }
    std::vector<nlohmann::json> named(const std::string& event) {
        pull();
        std::vector<nlohmann::json> out;
        for (auto& [name, v] : events_)
            if (name == event) out.push_back(v);
        return out;
    }
    // The payloads exactly as sent.
    std::vector<std::string> texts(const std::string& event) {
        pull();
        std::vector<std::string> out;
        for (auto& [name, t] : texts_)
            if (name == event) out.push_back(t);
        return out;
    }
    std::size_t count() {
        pull();
        return events_.size();
    }

    bool wait_output(const std::string& id, const std::string& text) {
        return wait_until([&] { return output(id).find(text) != std::string::npos; });
    }
    // The exit code of the session's end, once it came.
    std::optional<nlohmann::json> wait_exit(const std::string& id) {
        if (!wait_until([&] { return !exits(id).empty(); })) return std::nullopt;
        return exits(id).front();
    }

private:
    platform::FakeShell& shell_;
    std::vector<std::pair<std::string, nlohmann::json>> events_;
    std::vector<std::pair<std::string, std::string>> texts_;
    std::map<std::string, std::string> output_;
    std::map<std::string, std::vector<std::size_t>> chunks_;
    std::map<std::string, std::vector<std::string>> replays_;
    std::map<std::string, std::vector<nlohmann::json>> exits_;
};

struct Sessions {
    TempHome home;
    std::filesystem::path bin = home.path() / "bin";
    std::string path = bin.string() + ":/usr/bin:/bin";
    FakeApp f;
    SessionLog log{f.shell};
    std::shared_ptr<pty::Registry> reg;

    // `children_path`: the PATH of every child instead of the fake agents'
    // folder and the system folders.
    explicit Sessions(pty::Options options = {}, std::optional<std::string> children_path = std::nullopt) {
        if (children_path) path = *children_path;
        std::filesystem::create_directories(bin);
        options.paths.shell = [p = path] { return p; };
        options.paths.launch = [p = path](std::string_view) { return p; };
        reg = pty::init(f.app.registrar, std::move(options));
    }
    ~Sessions() { reg->shutdown(); }

    void fire(const char* event, const std::string& payload) {
        f.shell.fire_page_event(main_caller(), event, payload);
    }
    void fire_json(const char* event, const nlohmann::json& payload) { fire(event, payload.dump()); }

    // A fake agent program named `name` on the children's PATH.
    void agent(const std::string& name, const std::string& body) { write_script(bin / name, body); }

    void spawn(const std::string& id, const std::string& cmd, std::vector<std::string> args = {},
               nlohmann::json extra = nlohmann::json::object()) {
        nlohmann::json p = extra;
        p["id"] = id;
        if (!cmd.empty()) p["cmd"] = cmd;
        if (!args.empty()) p["args"] = args;
        fire_json("pty-spawn", p);
    }

    nlohmann::json list() {
        log.pull();
        fire("pty-list", "{}");
        auto all = log.named("pty-list-result");
        return all.empty() ? nlohmann::json() : all.back();
    }
    // The answer to "pty-list" exactly as sent.
    std::string list_text() {
        fire("pty-list", "{}");
        auto all = log.texts("pty-list-result");
        return all.empty() ? std::string() : all.back();
    }
    std::vector<std::string> listed_ids() {
        std::vector<std::string> ids;
        const nlohmann::json answer = list();
        for (const auto& s : answer.at("sessions")) ids.push_back(s.at("id"));
        return ids;
    }
    // Waits until no reader thread runs any more.
    bool readers_done() {
        return wait_until([&] { return reg->readers() == 0; });
    }
};

}  // namespace qv::test
