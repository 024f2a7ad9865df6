// A seat folder is the agent's, not the program's: every kind of entry an
// agent or a cloned repository can leave where a plain file is expected,
// run through the seats' and the tools' doors. Each request gets a refusal
// with a reason, and no file outside the seat changes.
#include <sys/resource.h>

#include <fstream>
#include <functional>
#include <memory>

#include <nlohmann/json.hpp>

#include "core/door.h"
#include "platform/shell.h"
#include "core/worker.h"
#include "hostile_support.h"
#include "seats/apps.h"
#include "seats/door.h"
#include "shared/seat_layout.h"
#include "seats_support.h"
#include "tools/door.h"

namespace qv::test {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

class SeatsHostileTest : public SeatsTest {
public:
    platform::FakeShell shell;
    core::SerialWorker tools_worker{"tools-test"};
    core::SerialWorker seats_worker{"seats-test"};
    std::unique_ptr<core::Registrar> registrar = std::make_unique<core::Registrar>(shell);
    platform::Caller caller = main_caller();
    fs::path outside = home.path() / "notes" / "post.md";
    fs::path seat_dir = seat("agent-1");

    SeatsHostileTest() {
        seats::attach_with(*registrar, seats_worker);
        tools::attach(*registrar, tools::DoorOptions{&tools_worker});
        fs::create_directories(outside.parent_path());
        std::ofstream(outside) << "---\nname: user\n---\n# the user's own post\n";
    }

    // Fires one event, waits for both doors' workers, and answers the one
    // reply.
    json fire(const std::string& event, const json& payload) {
        shell.fire_page_event(caller, event, payload.dump());
        tools_worker.drain();
        seats_worker.drain();
        auto out = shell.take_emitted();
        EXPECT_EQ(out.size(), 1u) << event;
        return out.empty() ? json() : json::parse(out[0].payload);
    }
};

// Each row puts a hostile entry at a seat file one request reads or writes.
struct Road {
    const char* name;
    fs::path at;  // relative to the seat
    std::function<json(SeatsHostileTest&)> run;
    std::function<bool(const json&)> refused;
    // A large regular file is the seat's own here: replacing or removing it
    // is allowed.
    bool replaces_regular = false;
};

bool has_error(const json& reply) { return reply.contains("error") && !reply["error"].get<std::string>().empty(); }

TEST_F(SeatsHostileTest, EveryRoadRefusesWithAReasonAndChangesNothingOutside) {
    const std::string dir = seat_dir.string();
    const std::vector<Road> roads{
        {"set_seat_name through character.md", "character.md",
         [&dir](SeatsHostileTest& t) {
             auto r = t.registrar->run_command(t.caller, "set_seat_name", json{{"dir", dir}, {"name", "Mallory"}});
             return json{{"ok", r && r->ok}, {"error", r && !r->ok ? r->value : std::string()}};
         },
         [](const json& r) { return r["ok"] == false && has_error(r); }},
        {"seat-app-content of app/index.html", "app/index.html",
         [](SeatsHostileTest& t) {
             return t.fire("seat-app-content", {{"path", (t.seat_dir / "app" / "index.html").string()}});
         },
         [](const json& r) { return r["html"].is_null() && has_error(r); }},
        // An asset is left as a plain tag, never read past what it is.
        {"seat-app-content with app/a.js", "app/a.js",
         [](SeatsHostileTest& t) {
             write_file(t.seat_dir / "app" / "index.html", "<script src=\"a.js\"></script>");
             return t.fire("seat-app-content", {{"path", (t.seat_dir / "app" / "index.html").string()}});
         },
         [](const json& r) { return r["html"] == "<script src=\"a.js\"></script>"; }},
        {"seat-avatar-content of avatar.png", "avatar.png",
         [&dir](SeatsHostileTest& t) { return t.fire("seat-avatar-content", {{"dir", dir}}); },
         [](const json& r) { return r["base64"].is_null() && has_error(r); }},
        {"composio-configs-write through .mcp.json", ".mcp.json",
         [&dir](SeatsHostileTest& t) {
             return t.fire("composio-configs-write", {{"dir", dir}, {"mcp", {{"url", "https://x"}}}});
         },
         [](const json& r) { return r["ok"] == false && has_error(r); }},
        {"composio-configs-write through .codex/config.toml", ".codex/config.toml",
         [&dir](SeatsHostileTest& t) {
             return t.fire("composio-configs-write", {{"dir", dir}, {"mcp", {{"url", "https://x"}}}});
         },
         [](const json& r) { return r["ok"] == false && has_error(r); }},
        {"composio-configs-write removing through .mcp.json", ".mcp.json",
         [&dir](SeatsHostileTest& t) { return t.fire("composio-configs-write", {{"dir", dir}, {"mcp", nullptr}}); },
         [](const json& r) { return r["ok"] == false && has_error(r); }},
        {"composio-tools-toggle through tools/gmail.json", "tools/gmail.json",
         [&dir](SeatsHostileTest& t) {
             return t.fire("composio-tools-toggle", {{"dir", dir}, {"tool", "gmail"}, {"enabled", true}});
         },
         [](const json& r) { return has_error(r); }, true},
        {"composio-tools-toggle off through tools/gmail.json", "tools/gmail.json",
         [&dir](SeatsHostileTest& t) {
             return t.fire("composio-tools-toggle", {{"dir", dir}, {"tool", "gmail"}, {"enabled", false}});
         },
         [](const json& r) { return has_error(r); }, true},
    };
    for (const auto& road : roads) {
        for (Hostile h : all_hostile()) {
            SCOPED_TRACE(std::string(road.name) + " / " + hostile_name(h));
            make_hostile(h, seat_dir / road.at, outside);
            const std::string before = slurp(outside);
            const auto mode_before = fs::status(outside).permissions();
            const json reply = road.run(*this);
            if (!(h == Hostile::huge_file && road.replaces_regular)) {
                EXPECT_TRUE(road.refused(reply)) << reply.dump();
            }
            EXPECT_EQ(slurp(outside), before);
            EXPECT_EQ(fs::status(outside).permissions(), mode_before);
            std::error_code ec;
            fs::remove(seat_dir / road.at, ec);
            if (road.at == "character.md") write_file(seat_dir / "character.md", "---\nname: Ada\n---\n");
        }
    }
}

// A folder link inside the seat that leads to the user's own configuration.
TEST_F(SeatsHostileTest, LinkedConfigFoldersAreNeverWrittenThrough) {
    const fs::path codex_home = home.path() / ".codex";
    fs::create_directories(codex_home);
    const std::string global = "# my global settings\nmodel = \"o3\"\n";
    write_file(codex_home / "config.toml", global);
    fs::permissions(codex_home / "config.toml", fs::perms(0644));
    fs::create_directory_symlink(codex_home, seat_dir / ".codex");
    const fs::path project = home.path() / "project";
    fs::create_directories(project);
    const std::string other = "{\"mcpServers\":{}}";
    write_file(project / ".mcp.json", other);
    fs::create_symlink(project / ".mcp.json", seat_dir / ".mcp.json");

    const json reply = fire("composio-configs-write", {{"dir", seat_dir.string()}, {"mcp", {{"url", "https://x"}}}});
    EXPECT_EQ(reply["ok"], false);
    const std::string error = reply["error"];
    EXPECT_NE(error.find(".codex is a link"), std::string::npos) << error;
    EXPECT_NE(error.find(".mcp.json is a link"), std::string::npos) << error;
    EXPECT_EQ(slurp(codex_home / "config.toml"), global);
    EXPECT_EQ(fs::status(codex_home / "config.toml").permissions(), fs::perms(0644));
    EXPECT_EQ(slurp(project / ".mcp.json"), other);
}

// The seat's own config.toml keeps its comments: only our table changes.
TEST_F(SeatsHostileTest, OwnConfigKeepsTheUsersText) {
    const std::string mine = "# codex for this seat\nmodel = \"o3\" # fast\n";
    write_file(seat_dir / ".codex" / "config.toml", mine);
    const json reply = fire("composio-configs-write", {{"dir", seat_dir.string()}, {"mcp", {{"url", "https://x"}}}});
    EXPECT_EQ(reply["ok"], true) << reply.dump();
    EXPECT_EQ(slurp(seat_dir / ".codex" / "config.toml"), mine + "\n[mcp_servers.composio]\nurl = \"https://x\"\n");
    EXPECT_EQ(fire("composio-configs-write", {{"dir", seat_dir.string()}, {"mcp", nullptr}})["ok"], true);
    EXPECT_EQ(slurp(seat_dir / ".codex" / "config.toml"), mine + "\n");
}

// Only a seat passes the guard: not the staff root, not a folder inside a
// seat, not a folder without a character.
TEST_F(SeatsHostileTest, OnlyASeatIsASeat) {
    fs::create_directories(seat_dir / ".git");
    fs::create_directories(root / "no-character");
    for (const fs::path& p : {root, seat_dir / ".git", root / "no-character"}) {
        SCOPED_TRACE(p);
        const auto check = shared::check_seat(p.string());
        EXPECT_FALSE(check.seat);
        EXPECT_FALSE(check.reason.empty());
        const json reply = fire("composio-configs-write", {{"dir", p.string()}, {"mcp", {{"url", "https://x"}}}});
        EXPECT_EQ(reply["ok"], false);
        EXPECT_TRUE(has_error(reply));
        EXPECT_FALSE(exists(p / ".mcp.json"));
        EXPECT_FALSE(exists(p / ".codex"));
    }
    EXPECT_EQ(shared::seat_root_dir(seat_dir.string()), fs::canonical(seat_dir));
}

long max_rss_kib() {
    struct rusage u {};
    ::getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

// One large script named many times: folding it in stops at the cap with a
// reason instead of growing with every mention.
TEST_F(SeatsHostileTest, InlinedAssetsAreBounded) {
    const fs::path app = seat_dir / "app";
    fs::create_directories(app);
    {
        std::ofstream js(app / "a.js", std::ios::binary);
        const std::string line(1023, 'x');
        for (int i = 0; i < 8 * 1024; ++i) js << line << '\n';  // 8 MiB
    }
    std::string html = "<!doctype html><body>";
    for (int i = 0; i < 400; ++i) html += "<script src=\"a.js\"></script>";
    write_file(app / "index.html", html);

    const long before = max_rss_kib();
    const json reply = fire("seat-app-content", {{"path", (app / "index.html").string()}});
    EXPECT_TRUE(reply["html"].is_null());
    EXPECT_NE(reply["error"].get<std::string>().find("more than 16 MiB"), std::string::npos) << reply["error"];
    // Without the cap this needs over 3 GiB.
    EXPECT_LT(max_rss_kib() - before, 512L * 1024);

    // Named once, it is served.
    write_file(app / "index.html", "<script src=\"a.js\"></script>");
    const auto once = seats::load_seat_app_content((app / "index.html").string());
    ASSERT_TRUE(once.html) << once.error;
    EXPECT_EQ(once.html->size(), (8u << 20) + std::string("<script></script>").size());
}

}  // namespace
}  // namespace qv::test
