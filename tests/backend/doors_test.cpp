// The doors: what each feature registers and announces, the capabilities the
// page is told, and names taken twice refusing the start.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "app/doors.h"
#include "app/setup.h"
#include "test_support.h"

namespace qv {
namespace {

using test::FakeApp;

// What one door is expected to register. Events are a vector because their order is checked too;
// flags and commands are sets, where order does not count.
struct DoorCase {
    const char* door;
    std::set<std::string> flags;     // announced
    std::vector<std::string> events;  // registered, in this order
    std::set<std::string> commands;
};

// The rows are found by door name, so their order is free, but a new door needs a row here or the
// count check in the first test fails. The table is built on the first call and lives until the
// program ends, which keeps the returned reference valid.
const std::vector<DoorCase>& door_cases() {
    static const std::vector<DoorCase> cases = {
        {"pty",
         {"terminal"},
         {"pty-spawn", "pty-input", "pty-resize", "pty-kill", "pty-list", "pty-replay", "harnesses-list",
          "harness-ready", "choose-folder"},
         {}},
        {"roster", {}, {"skills-list", "open-capability-source", "open-harness-root", "open-marketplace"}, {}},
        {"seats",
         {},
         {"staff-agent-create", "seat-files-list", "seat-app-content", "seat-avatar-save", "seat-avatar-content"},
         {"set_seat_name"}},
        {"tools",
         {},
         {"open-composio-connect", "composio-status", "composio-connection-save", "composio-tools-toggle",
          "composio-configs-write", "composio-fanout-seats"},
         {}},
        {"avatar", {}, {}, {"avatar_generate_local"}},
        {"tracker", {"enableTracking", "newTerminal"}, {"focus-terminal", "new-terminal", "enable-tracking", "pty-exit"}, {}},
        {"updater", {}, {"update-ready", "apply-update"}, {}},
        {"install", {}, {}, {"install_hooks", "hooks_status"}},
        {"board", {"boardFiles"}, {"board-file-load", "board-file-save", "board-synthesize"}, {}},
    };
    return cases;
}

// Which page event shows that a flag's feature is really there.
const std::map<std::string, std::string> kFlagEvent = {
    {"terminal", "pty-spawn"},
    {"enableTracking", "enable-tracking"},
    {"newTerminal", "new-terminal"},
    {"boardFiles", "board-file-load"},
};

TEST(Doors, EachRegistersItsNamesAndAnnouncesOnlyWhatItServes) {
    test::TempHome home;
    // A first list made just to be counted. Its FakeApp is gone when the lambda returns, so these
    // doors are not attached; the loop makes new ones from an app that is still alive.
    const auto all = [] {
        FakeApp f;
        return app::doors(f.app);
    }();
    ASSERT_EQ(all.size(), door_cases().size()) << "a door without a row here";
    for (const auto& c : door_cases()) {
        SCOPED_TRACE(c.door);
        FakeApp f;
        auto doors = app::doors(f.app);
        auto it = std::find_if(doors.begin(), doors.end(), [&](const core::Door& d) { return d.name == c.door; });
        // Stops before the iterator is used if no door has this name.
        ASSERT_NE(it, doors.end());
        // Attaches this door alone, so whatever the registrar holds afterwards came from it.
        it->attach(f.app.registrar);
        auto& r = f.app.registrar;
        EXPECT_EQ(r.events(), c.events);
        EXPECT_EQ(std::set<std::string>(r.capabilities().begin(), r.capabilities().end()), c.flags);
        // Commands are looked up one by one, while events and flags are compared as whole lists.
        for (const auto& name : c.commands) EXPECT_TRUE(r.has_command(name)) << name;
        // A flag is announced only together with the events that serve it.
        for (const auto& flag : r.capabilities()) {
            // A new flag needs an entry in kFlagEvent; this check comes first because at() throws
            // on an unknown key.
            ASSERT_TRUE(kFlagEvent.count(flag)) << flag;
            EXPECT_NE(std::find(c.events.begin(), c.events.end(), kFlagEvent.at(flag)), c.events.end()) << flag;
        }
        // The page hears exactly these flags as true, every other known one as false.
        auto payload = nlohmann::json::parse(app::app_version_payload("1", 1, r));
        // For the tracker row, enableTracking and newTerminal must be true, and terminal and
        // boardFiles false.
        for (const auto& known : app::kKnownCapabilities)
            EXPECT_EQ(payload.at(std::string(known)), c.flags.count(std::string(known)) == 1) << known;
    }
}

TEST(Doors, AfterSetUpThePageHearsTheFlagsOfTheAttachedDoors) {
    test::TempHome home;
    FakeApp f;
    f.shell.monitors = {test::monitor(0, 0, 1920, 1080, 1)};
    app::SetupOptions o;
    // Answers in place of a real reachability check, so the result does not depend on the network.
    o.remote_reachable = [] { return false; };
    o.version = "0.2.54";
    // Given as a number, but the page gets it as the string "4242".
    o.panel_owner = 4242;
    ASSERT_TRUE(app::setup(f.app, o, nullptr));
    // The page's ui-ready is what brings the version answer, so it is fired after the set-up has
    // attached the doors.
    f.shell.fire_page_event(test::main_caller(), "ui-ready", "null");
    auto v = f.shell.emitted_named("app-version");
    // One answer to one ui-ready. Its payload is compared as exact text, which works because
    // nlohmann::json keeps object keys sorted.
    ASSERT_EQ(v.size(), 1u);
    // Every flag is served by an attached door.
    EXPECT_EQ(v[0].payload,
              R"({"boardFiles":true,"enableTracking":true,"newTerminal":true,"panelOwner":"4242","terminal":true,"version":"0.2.54"})");
}

TEST(Doors, ANameTakenTwiceFailsTheSetUpStep) {
    // The name is taken before setup runs, so the clash comes when the door that owns it attaches.
    // The rows cover the two ways an event is bound, and a command.
    struct Case {
        const char* what;
        std::function<void(core::Registrar&)> take_first;
        const char* named;
    } cases[] = {
        {"an event bound at once", [](core::Registrar& r) { r.listen("pty-spawn", [](const std::string&) {}); },
         "\"pty-spawn\""},
        {"an event of the panel's table", [](core::Registrar& r) { r.listen("apply-update", [](const std::string&) {}); },
         "\"apply-update\""},
        {"a command",
         [](core::Registrar& r) {
             // The handler's answer does not matter; taking the name is enough.
             r.command("hooks_status", [](const platform::Caller&, const nlohmann::json&) { return core::fail(""); });
         },
         "\"hooks_status\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempHome home;
        FakeApp f;
        f.shell.monitors = {test::monitor(0, 0, 1920, 1080, 1)};
        // Another door took the name before the features attached.
        c.take_first(f.app.registrar);
        app::SetupOptions o;
        o.remote_reachable = [] { return false; };
        std::string error;
        // The clash has to come back as false with a message, not as an exception out of setup.
        // The message must hold the name in quotes and the word "twice".
        EXPECT_FALSE(app::setup(f.app, o, &error));
        EXPECT_NE(error.find(c.named), std::string::npos) << error;
        EXPECT_NE(error.find("twice"), std::string::npos) << error;
    }
}

// The refusal underneath the set-up failure, tested on a registrar alone: a second taker of a name
// gets an exception and the first one goes on working.
TEST(Registrar, RefusesADuplicateListenerOrCommandAndKeepsTheFirst) {
    platform::FakeShell shell;
    core::Registrar r(shell);
    int first = 0;
    r.listen("ping", [&](const std::string&) { ++first; });
    EXPECT_THROW(r.listen("ping", [](const std::string&) {}), core::DuplicateName);
    r.command("cmd", [](const platform::Caller&, const nlohmann::json&) { return core::fail("first"); });
    EXPECT_THROW(r.command("cmd", [](const platform::Caller&, const nlohmann::json&) { return core::fail("second"); }),
                 core::DuplicateName);
    // One entry shows that the refused listener never reached the shell.
    EXPECT_EQ(shell.listener_order(), std::vector<std::string>{"ping"});
    shell.fire_page_event(test::main_caller(), "ping", "null");
    // The first listener still runs, once, after the refused attempt.
    EXPECT_EQ(first, 1);
    // Both handlers answer with a failure, so the text in value tells which one ran.
    EXPECT_EQ(r.run_command(test::main_caller(), "cmd", nlohmann::json::object())->value, "first");
}

}  // namespace
}  // namespace qv
