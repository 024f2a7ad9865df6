#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/commands.h"
#include "build_config.h"
#include "config/permissions.h"
#include "core/json_decode.h"
#include "install/status.h"
#include "test_support.h"

namespace qv::app {
namespace {

using platform::Caller;
using platform::CommandResult;
namespace fs = std::filesystem;

// Arguments as the avatar body decoded them. The two optional ones stay empty when their key is
// missing or null.
struct AvatarArgs {
    std::string prompt;
    std::optional<std::string> reference_base64;
    std::optional<std::string> background;
};

// What the handler dispatches to: the doors' commands and the opener.
struct Bodies {
    // Declared before doors, which is constructed from it and so must be destroyed first.
    platform::FakeShell shell;
    core::Registrar doors{shell};
    Opener opener;
};

// Takes the owning pointer so a test can pass r.bodies() inline: the temporary lives until the
// whole call has returned. The pointer must not be null.
CommandResult dispatch(const std::unique_ptr<Bodies>& b, const Caller& caller, std::string_view name,
                       std::string_view args) {
    return app::dispatch(b->doors, b->opener, caller, name, args);
}

// Commands registered the way doors register them (each decodes its own
// arguments), recording how they were called.
install::Status hooks(bool shell, bool claude, bool codex) {
    install::Status s;
    s.shell = shell;
    s.claude = claude;
    s.codex = codex;
    return s;
}

// The registered bodies capture this object's address, so a Recorder must outlive the Bodies it
// made and must not be moved. Its counts add up over all the Bodies it hands out.
struct Recorder {
    int hooks_status = 0;
    int install_hooks = 0;
    std::vector<std::pair<std::string, std::string>> seat_names;
    std::vector<AvatarArgs> avatars;
    std::vector<std::string> opened;
    // With the default empty home there is no staff root, and the opener refuses paths; tests that
    // open paths pass a home of their own.
    std::unique_ptr<Bodies> bodies(std::string home = "") {
        auto b = std::make_unique<Bodies>();
        b->opener.home = std::move(home);
        b->doors.command("hooks_status", [this](const Caller&, const nlohmann::json&) {
            ++hooks_status;
            return core::ok_json(install::to_json(hooks(true, false, true)));
        });
        b->doors.command("install_hooks", [this](const Caller&, const nlohmann::json&) {
            ++install_hooks;
            return core::ok_json(install::to_json(hooks(true, true, true)));
        });
        b->doors.command("set_seat_name", [this](const Caller&, const nlohmann::json& args) {
            std::string dir, name;
            json_decode::Fields f(args);
            f.required("dir", dir).required("name", name);
            // Returning before anything is recorded is what lets the tests see that bad arguments
            // never reached the body's work.
            if (!f.ok()) return core::arg_error("set_seat_name", f.failed_key());
            // Recorded before the check for "bad", so a name the body refuses still shows up in
            // the list.
            seat_names.emplace_back(dir, name);
            if (name == "bad") return core::fail("name refused");
            return CommandResult{true, "null"};
        });
        b->doors.command("avatar_generate_local", [this](const Caller&, const nlohmann::json& args) {
            AvatarArgs a;
            json_decode::Fields f(args);
            f.required("prompt", a.prompt).optional("referenceBase64", a.reference_base64).optional("background", a.background);
            if (!f.ok()) return core::arg_error("avatar_generate_local", f.failed_key());
            avatars.push_back(a);
            return core::ok_json(nlohmann::json("iVBOR"));
        });
        // Notes the target in place of starting a program; true stands for a successful start.
        b->opener.open = [this](const std::string& t) {
            opened.push_back(t);
            return true;
        };
        return b;
    }
};

const Caller kMain = test::main_caller();

// The reply is compared as text because the order shell, claude, codex is part of what is checked,
// and sorted keys would put claude first. Empty text and null both count as no arguments, and
// unknown keys are ignored.
TEST(Dispatch, HooksStatusAnswersTheStatusInKeyOrder) {
    Recorder r;
    auto b = r.bodies();
    for (const char* args : {"", "null", "{}", R"({"ignored":1})"}) {
        auto res = dispatch(b, kMain, "hooks_status", args);
        EXPECT_TRUE(res.ok) << args;
        EXPECT_EQ(res.value, R"({"shell":true,"claude":false,"codex":true})") << args;
    }
}

// A required key that is null counts as missing, while an optional one may be null but not of the
// wrong type. An array has no keys, so "[]" fails at the first required one, dir. The message must
// hold the full command name, with the "opener:" prefix where there is one, and the key in
// backticks.
TEST(Dispatch, ArgumentErrorsNameTheCommandAndTheKeyAndSkipTheBody) {
    struct Case {
        const char* command;
        const char* args;
        const char* key;
    } cases[] = {
        {"set_seat_name", R"({"dir":"/x"})", "name"},
        {"set_seat_name", R"({"dir":"/x","name":null})", "name"},
        {"set_seat_name", R"({"dir":5,"name":"n"})", "dir"},
        {"set_seat_name", "[]", "dir"},
        {"avatar_generate_local", R"({})", "prompt"},
        {"avatar_generate_local", R"({"prompt":"p","referenceBase64":7})", "referenceBase64"},
        {"avatar_generate_local", R"({"prompt":"p","background":false})", "background"},
        {"opener:open_url", R"({})", "url"},
        {"opener:open_path", R"({"path":1})", "path"},
    };
    for (const auto& c : cases) {
        Recorder r;
        auto res = dispatch(r.bodies(), kMain, c.command, c.args);
        EXPECT_FALSE(res.ok) << c.command << " " << c.args;
        EXPECT_NE(res.value.find(c.command), std::string::npos) << res.value;
        EXPECT_NE(res.value.find(std::string("`") + c.key + "`"), std::string::npos) << res.value;
        EXPECT_TRUE(r.seat_names.empty() && r.avatars.empty() && r.opened.empty());
    }
}

// The three texts have something after the object, a repeated key, and an object that is cut off.
// The repeated key is refused outright instead of letting one of its values win.
TEST(Dispatch, ArgumentsThatAreNotOneJsonObjectAreRefused) {
    Recorder r;
    for (const char* args : {R"({"dir":"a","name":"b"} x)", R"({"dir":"a","dir":"b","name":"c"})", "{"}) {
        auto res = dispatch(r.bodies(), kMain, "set_seat_name", args);
        EXPECT_FALSE(res.ok) << args;
    }
    EXPECT_TRUE(r.seat_names.empty());
}

TEST(Dispatch, BodiesGetTheDecodedArguments) {
    Recorder r;
    auto b = r.bodies();
    EXPECT_EQ(dispatch(b, kMain, "set_seat_name", R"({"dir":"/s","name":"Scout"})").value, "null");
    // The body's own error text reaches the caller unchanged, with no command name added.
    auto bad = dispatch(b, kMain, "set_seat_name", R"({"dir":"/s","name":"bad"})");
    EXPECT_FALSE(bad.ok);
    EXPECT_EQ(bad.value, "name refused");
    auto avatar = dispatch(b, kMain, "avatar_generate_local", R"({"prompt":"cat","referenceBase64":null})");
    EXPECT_TRUE(avatar.ok);
    // Values are JSON text, so a string result carries its quotes, and a command with nothing to
    // return answers null.
    EXPECT_EQ(avatar.value, "\"iVBOR\"");
    ASSERT_EQ(r.avatars.size(), 1u);
    EXPECT_FALSE(r.avatars[0].reference_base64.has_value());
    EXPECT_FALSE(r.avatars[0].background.has_value());
    EXPECT_TRUE(dispatch(b, kMain, "install_hooks", "{}").ok);
    EXPECT_EQ(r.install_hooks, 1);
}

// A change of case, a trailing blank, a dash for the underscore and an empty name each miss the
// lookup; names are not normalised.
TEST(Dispatch, NamesMatchExactly) {
    Recorder r;
    auto b = r.bodies();
    for (const char* name : {"Hooks_Status", "HOOKS_STATUS", "hooks_status ", "hooks-status", ""}) {
        auto res = dispatch(b, kMain, name, "{}");
        EXPECT_FALSE(res.ok) << name;
        EXPECT_NE(res.value.find("not found"), std::string::npos) << res.value;
    }
    EXPECT_EQ(r.hooks_status, 0);
}

// Several of these URLs contain quillvane.app without having it as their origin: as the start of a
// longer host name, with another port, or as user info before the @. The check must therefore
// compare parsed parts, since a test on the text's beginning would admit them.
TEST(Dispatch, OtherWindowsFramesAndOriginsAreRefusedBeforeTheBody) {
    const Caller refused[] = {
        {"other", "quillvane://localhost/index.html", true},
        {"main", "quillvane://localhost/index.html", false},
        {"main", "https://evil.example/app/", true},
        {"main", "http://quillvane.app/app/", true},
        {"main", "https://quillvane.app.evil.example/app/", true},
        {"main", "https://quillvane.app:8443/app/", true},
        {"main", "https://quillvane.app@evil.example/", true},
        {"main", "file:///tmp/index.html", true},
        {"main", "quillvane://evil/index.html", true},
        {"main", "about:blank", true},
        {"main", "", true},
    };
    for (const auto& c : refused) {
        Recorder r;
        auto res = dispatch(r.bodies(), c, "hooks_status", "{}");
        EXPECT_FALSE(res.ok) << c.window << " " << c.url;
        EXPECT_EQ(r.hooks_status, 0) << c.url;
    }
    // The web host's own pages, when the build names one; a build that
    // names none admits no page served over the web.
    Recorder r;
    const std::string host = config::kWebHost.empty() ? "quillvane.app" : std::string(config::kWebHost);
    const bool named = !config::kWebHost.empty();
    EXPECT_EQ(dispatch(r.bodies(), {"main", "https://" + host + "/app/", true}, "hooks_status", "").ok, named);
    // Port 443 is the default for https, so naming it leaves the origin the same.
    EXPECT_EQ(dispatch(r.bodies(), {"main", "https://" + host + ":443/app/x", true}, "hooks_status", "").ok, named);
}

TEST(Dispatch, ACommandWhoseDoorIsNotAttachedIsUnknown) {
    auto none = std::make_unique<Bodies>();
    for (const char* name : {"hooks_status", "install_hooks"}) {
        auto res = dispatch(none, kMain, name, "{}");
        EXPECT_FALSE(res.ok);
        EXPECT_EQ(res.value, std::string("command ") + name + " not found");
    }
}

// The scheme is compared without regard to case. An allowed scheme is not enough: the URL with a
// newline in it is refused as well, and so is one that begins with a dash.
TEST(Opener, UrlsOnlyOfTheAllowedSchemes) {
    struct Case {
        const char* url;
        bool allowed;
    } cases[] = {
        {"https://example.com/x", true}, {"http://example.com", true}, {"mailto:a@b.c", true},
        {"tel:+123", true},             {"HTTPS://EXAMPLE.COM", true}, {"file:///etc/passwd", false},
        {"javascript:alert(1)", false}, {"quillvane://localhost/", false}, {"ftp://x", false},
        {"https://x\n--help", false},   {"", false},                   {"-https://x", false},
    };
    for (const auto& c : cases) {
        // A new Recorder for each case, so the size of opened speaks for this URL alone.
        Recorder r;
        auto res = dispatch(r.bodies(), kMain, "opener:open_url", nlohmann::json{{"url", c.url}}.dump());
        EXPECT_EQ(res.ok, c.allowed) << c.url << " " << res.value;
        EXPECT_EQ(r.opened.size(), c.allowed ? 1u : 0u) << c.url;
    }
}

TEST(Opener, PathsOnlyBelowTheCanonicalStaffRoot) {
    test::TempHome home;
    const fs::path root = home.path() / ".quillvane" / "staff";
    fs::create_directories(root / "scout");
    // Its name begins with "staff", so a check that only compared the path's leading text would
    // take it for something inside the root.
    fs::create_directories(home.path() / ".quillvane" / "staff-other");
    fs::create_directories(home.path() / "elsewhere");
    // Lies below the root by name but resolves outside it, which is why the path has to be
    // resolved before it is compared.
    fs::create_symlink(home.path() / "elsewhere", root / "link-out");

    struct Case {
        fs::path path;
        bool allowed;
    } cases[] = {
        {root / "scout", true},
        {root, true},
        {root / "scout" / ".." / "scout", true},
        {root / ".." / "staff-other", false},
        {home.path() / ".quillvane" / "staff-other", false},
        {root / "link-out", false},  // a link inside that points outside
        {root / "missing", false},
        {"/etc", false},
    };
    for (const auto& c : cases) {
        Recorder r;
        auto res = dispatch(r.bodies(home.path().string()), kMain, "opener:open_path",
                            nlohmann::json{{"path", c.path.string()}}.dump());
        EXPECT_EQ(res.ok, c.allowed) << c.path << " " << res.value;
        if (c.allowed) {
            ASSERT_EQ(r.opened.size(), 1u);
            // The opener receives the resolved path, not the spelling the page sent, so
            // "scout/../scout" arrives as plain scout.
            EXPECT_EQ(r.opened[0], fs::canonical(c.path).string());
        }
    }
    Recorder r;
    // An empty home gives no root to compare with, so even a folder that exists under the real one
    // is refused.
    EXPECT_FALSE(dispatch(r.bodies(""), kMain, "opener:open_path",
                          nlohmann::json{{"path", (root / "scout").string()}}.dump()).ok);
    auto reveal = dispatch(r.bodies(home.path().string()), kMain, "opener:reveal_item_in_dir",
                           nlohmann::json{{"path", (root / "scout").string()}}.dump());
    EXPECT_TRUE(reveal.ok);
    // Revealing an item opens its parent, which for scout is the staff root itself and still
    // allowed.
    EXPECT_EQ(r.opened.back(), fs::canonical(root).string());
}

// Revealing opens the folder that holds the item: for the staff root itself
// that is ~/.quillvane (the event log, the hook scripts, the web view's
// storage), which is not the page's to open.
TEST(Opener, RevealOpensOnlyAFolderAtOrBelowTheStaffRoot) {
    test::TempHome home;
    const fs::path root = home.path() / ".quillvane" / "staff";
    fs::create_directories(root / "scout" / "apps");
    Recorder r;
    auto reveal = [&](const fs::path& p) {
        return dispatch(r.bodies(home.path().string()), kMain, "opener:reveal_item_in_dir",
                        nlohmann::json{{"path", p.string()}}.dump());
    };
    // The root's parent lies above the allowed area. The second spelling resolves to the same
    // folder and must fare no better.
    EXPECT_FALSE(reveal(root).ok);
    EXPECT_FALSE(reveal(root / ".." / "staff").ok);
    EXPECT_TRUE(r.opened.empty());
    ASSERT_TRUE(reveal(root / "scout" / "apps").ok);
    // The item apps is two levels down, so the folder opened is scout.
    EXPECT_EQ(r.opened.back(), fs::canonical(root / "scout").string());
}

TEST(Opener, AFailedStartIsReported) {
    Recorder r;
    auto b = r.bodies();
    // Replaces the recording function after bodies() has set it. The URL itself is allowed, so the
    // failure can only come from the start.
    b->opener.open = [](const std::string&) { return false; };
    EXPECT_FALSE(dispatch(b, kMain, "opener:open_url", R"({"url":"https://x"})").ok);
}

// Events pass the same check as commands: firing returns whether the caller was admitted, and a
// refused event does not reach the listener, which is why heard stays at 1 after three tries.
TEST(Gate, AdmitsOnlyMainTopFrameOnAnAdmittedOrigin) {
    test::FakeApp f;
    int heard = 0;
    f.shell.listen("ping", [&](const std::string&) { ++heard; });
    EXPECT_TRUE(f.shell.fire_page_event(kMain, "ping", "{}"));
    EXPECT_FALSE(f.shell.fire_page_event({"main", "https://evil.example/", true}, "ping", "{}"));
    EXPECT_FALSE(f.shell.fire_page_event({"main", "quillvane://localhost/index.html", false}, "ping", "{}"));
    EXPECT_EQ(heard, 1);
}

}  // namespace
}  // namespace qv::app
