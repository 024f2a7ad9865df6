#include <gtest/gtest.h>

#include <cstdlib>

#include "app/doors.h"
#include "pty/folder_picker.h"
#include "test_support.h"

namespace qv {
namespace {

using pty::chosen_payload;
using pty::path_from_uri;
using test::FakeApp;

constexpr const char* kNone = "<none>";

TEST(PathFromUri, OnlyLocalFileUrisBecomePaths) {
    struct Case {
        const char* uri;
        const char* path;  // kNone: no path
    };
    const Case cases[] = {
        // What the dialog hands back for ordinary folders.
        {"file:///home/ann/projects", "/home/ann/projects"},
        {"file:///home/ann/My%20Project", "/home/ann/My Project"},
        {"file:///home/ann/My Project", "/home/ann/My Project"},
        {"file:///home/ann/100%25%20done", "/home/ann/100% done"},
        {"file:///home/ann/a%3Fb%23c", "/home/ann/a?b#c"},
        {"file:///home/ann/%C3%A9t%C3%A9/%E2%9C%93", "/home/ann/\u00e9t\u00e9/\u2713"},
        {"file:///home/ann/\u00e9t\u00e9", "/home/ann/\u00e9t\u00e9"},
        {"file:///home/ann/%F0%9F%93%81", "/home/ann/\U0001F4C1"},
        // Trailing slashes go; the root folder leaves the empty text.
        {"file:///home/ann/projects/", "/home/ann/projects"},
        {"file:///home/ann/projects///", "/home/ann/projects"},
        {"file:///", ""},
        {"file:////", ""},
        {"file://localhost/", ""},
        // No host, or this machine by name.
        {"file://localhost/srv/work", "/srv/work"},
        {"file://LocalHost/srv/work", "/srv/work"},
        {"FILE:///srv/work", "/srv/work"},
        {"file:/srv/work", "/srv/work"},
        // Another machine, or not a host at all.
        {"file://fileserver/srv/work", kNone},
        {"file://localhost:8080/srv/work", kNone},
        {"file://ann@localhost/srv/work", kNone},
        {"file://127.0.0.1/srv/work", kNone},
        // Other schemes and things that are no URI of a folder.
        {"sftp://fileserver/srv/work", kNone},
        {"smb://fileserver/share", kNone},
        {"https://example.com/srv/work", kNone},
        {"filex:///srv/work", kNone},
        {"/srv/work", kNone},
        {"", kNone},
        {"file:", kNone},
        {"file://", kNone},
        {"file://localhost", kNone},
        {"file:srv/work", kNone},
        {"file:///srv/work?x=1", kNone},
        {"file:///srv/work#top", kNone},
        // Escapes that name no real folder.
        {"file:///srv/a%2Fb", kNone},
        {"file:///srv/a%2fb", kNone},
        {"file:///srv/a%00b", kNone},
        {"file:///srv/a%00", kNone},
        // Malformed escapes.
        {"file:///srv/a%", kNone},
        {"file:///srv/a%4", kNone},
        {"file:///srv/a%zz", kNone},
        {"file:///srv/a%4g", kNone},
        {"file:///srv/a%%41", kNone},
        // Bytes that are not UTF-8: one U+FFFD for each broken sequence.
        {"file:///srv/a%FFb", "/srv/a\uFFFDb"},
        {"file:///srv/a%C3", "/srv/a\uFFFD"},
        {"file:///srv/a%E2%9Cb", "/srv/a\uFFFDb"},
        {"file:///srv/%ED%A0%80", "/srv/\uFFFD\uFFFD\uFFFD"},
        {"file:///srv/%C0%AF", "/srv/\uFFFD\uFFFD"},
        {"file:///srv/%F4%90%80%80", "/srv/\uFFFD\uFFFD\uFFFD\uFFFD"},
    };
    for (const auto& c : cases) {
        const auto got = path_from_uri(c.uri);
        if (c.path == kNone) {
            EXPECT_FALSE(got.has_value()) << c.uri << " gave " << got.value_or("");
        } else {
            EXPECT_EQ(got.value_or(kNone), c.path) << c.uri;
        }
    }
}

TEST(PathFromUri, ARawNulByteIsRefused) {
    using namespace std::string_literals;
    EXPECT_FALSE(path_from_uri("file:///srv/a\0b"s).has_value());
}

TEST(ChosenPayload, OneMemberPathTextOrNull) {
    EXPECT_EQ(chosen_payload(std::nullopt), R"({"path":null})");
    EXPECT_EQ(chosen_payload(""), R"({"path":""})");
    EXPECT_EQ(chosen_payload("/home/ann/\"quoted\" \\ \u00e9"), R"({"path":"/home/ann/\"quoted\" \\ )"
                                                                   "\u00e9\"}");
}

void listen_choose_folder(FakeApp& f) {
    auto& picker = f.app.registrar.own<pty::Picker>(f.shell, app::pty_links(f.app));
    f.app.registrar.listen("choose-folder", [&picker](const std::string& p) { picker.on_choose_folder(p); });
}

// The application with the picker's listener as the terminal door registers it.
struct PickerApp : FakeApp {
    PickerApp() {
        add_main_window();
        listen_choose_folder(*this);
    }
    bool ask(const std::string& payload = "{}") {
        return shell.fire_page_event(test::main_caller(), "choose-folder", payload);
    }
    int focus_requests() { return shell.window("main")->focus_requests; }
};

TEST(ChooseFolder, ShowsTheDialogOverThePanelFromTheMainThread) {
    test::TempHome home;
    PickerApp f;
    ASSERT_TRUE(f.ask());
    // Nothing happens on the bridge thread itself.
    EXPECT_TRUE(f.shell.folder_dialogs.empty());
    EXPECT_EQ(f.shell.run_posted(), 1u);
    ASSERT_EQ(f.shell.folder_dialogs.size(), 1u);
    const auto& d = f.shell.folder_dialogs[0].dialog;
    EXPECT_EQ(d.parent, "main");
    EXPECT_EQ(d.title, "Choose a folder for this agent session");
    EXPECT_EQ(d.start_folder, home.path().string());
    EXPECT_TRUE(f.shell.emitted().empty());
}

TEST(ChooseFolder, AnswerThenFocusForAChoiceAndForACancel) {
    struct Case {
        std::optional<std::string> uri;
        const char* payload;
    };
    const Case cases[] = {
        {"file:///home/ann/My%20Project/", R"({"path":"/home/ann/My Project"})"},
        {std::nullopt, R"({"path":null})"},
        {"sftp://fileserver/srv", R"({"path":null})"},
        {"file:///srv/a%00b", R"({"path":null})"},
        {"file:///", R"({"path":""})"},
    };
    for (const auto& c : cases) {
        test::TempHome home;
        PickerApp f;
        f.ask();
        f.shell.run_posted();
        const int before = f.focus_requests();
        ASSERT_TRUE(f.shell.answer_folder_dialog(0, c.uri));
        // The answer is out before the panel is given the focus back.
        auto answers = f.shell.emitted_named("scope-folder-chosen");
        ASSERT_EQ(answers.size(), 1u) << c.payload;
        EXPECT_EQ(answers[0].payload, c.payload);
        EXPECT_EQ(f.focus_requests(), before);
        EXPECT_EQ(f.shell.run_posted(), 1u);
        EXPECT_EQ(f.focus_requests(), before + 1) << c.payload;
        EXPECT_EQ(f.shell.emitted().size(), 1u);
    }
}

// Five requests once stacked five modal dialogs. One is shown at a time;
// requests while it is open are ignored, and once it is answered the next
// request shows a new one.
TEST(ChooseFolder, OneDialogAtATime) {
    test::TempHome home;
    PickerApp f;
    for (int i = 0; i < 5; ++i) f.ask();
    f.shell.run_posted();
    ASSERT_EQ(f.shell.folder_dialogs.size(), 1u);
    f.ask();
    f.shell.run_posted();
    ASSERT_EQ(f.shell.folder_dialogs.size(), 1u);
    ASSERT_TRUE(f.shell.answer_folder_dialog(0, "file:///srv/first"));
    f.shell.run_posted();
    f.ask();
    f.shell.run_posted();
    ASSERT_EQ(f.shell.folder_dialogs.size(), 2u);
    ASSERT_TRUE(f.shell.answer_folder_dialog(1, std::nullopt));
    auto answers = f.shell.emitted_named("scope-folder-chosen");
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0].payload, R"({"path":"/srv/first"})");
    EXPECT_EQ(answers[1].payload, R"({"path":null})");
    f.shell.run_posted();
    EXPECT_EQ(f.focus_requests(), 2);
}

// The window shell may drop a dialog without ever answering it (its task
// discarded, its window gone): that frees the turn as an answer does. A
// dialog let go only after a newer one opened never ends the newer one's
// turn, so a request while that one is open is still ignored.
TEST(ChooseFolder, ADroppedDialogFreesTheTurnAndALateReleaseLeavesTheNewerOne) {
    test::TempHome home;
    PickerApp f;
    auto ask_and_show = [&f] {
        f.ask();
        f.shell.run_posted();
        return f.shell.folder_dialogs.size();
    };
    ASSERT_EQ(ask_and_show(), 1u);
    f.shell.folder_dialogs[0].done = nullptr;  // dropped unanswered
    ASSERT_EQ(ask_and_show(), 2u);
    EXPECT_EQ(ask_and_show(), 2u);

    ASSERT_TRUE(f.shell.answer_folder_dialog(1, "file:///srv/second"));
    ASSERT_EQ(ask_and_show(), 3u);
    // The answered dialog is let go only now, while the third is open.
    f.shell.folder_dialogs[1].done = nullptr;
    EXPECT_EQ(ask_and_show(), 3u);

    ASSERT_TRUE(f.shell.answer_folder_dialog(2, std::nullopt));
    EXPECT_EQ(ask_and_show(), 4u);
    auto answers = f.shell.emitted_named("scope-folder-chosen");
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0].payload, R"({"path":"/srv/second"})");
    EXPECT_EQ(answers[1].payload, R"({"path":null})");
}

TEST(ChooseFolder, WithoutThePanelTheAnswerStillGoesOut) {
    test::TempHome home;
    FakeApp f;
    listen_choose_folder(f);
    f.shell.fire_page_event(test::main_caller(), "choose-folder", "{}");
    f.shell.run_posted();
    ASSERT_EQ(f.shell.folder_dialogs.size(), 1u);
    f.shell.answer_folder_dialog(0, "file:///srv/work");
    f.shell.run_posted();
    EXPECT_EQ(f.shell.emitted_named("scope-folder-chosen").size(), 1u);
    EXPECT_EQ(std::count(f.shell.calls.begin(), f.shell.calls.end(), "focus main"), 0);
}

TEST(ChooseFolder, PayloadsThatAreNoObjectAreDropped) {
    test::TempHome home;
    const char* accepted[] = {"{}", "null", " { } \n", R"({"unknown":[1,2]})"};
    for (const char* payload : accepted) {
        PickerApp f;
        f.ask(payload);
        f.shell.run_posted();
        EXPECT_EQ(f.shell.folder_dialogs.size(), 1u) << payload;
    }
    const char* refused[] = {"", "garbage", "{} {}", "{}x", R"({"a":1,"a":2})", "5", R"("folder")", "[]", "true", "{"};
    for (const char* payload : refused) {
        PickerApp f;
        f.ask(payload);
        EXPECT_EQ(f.shell.posted_count(), 0u) << payload;
        f.shell.run_posted();
        EXPECT_TRUE(f.shell.folder_dialogs.empty()) << payload;
        EXPECT_TRUE(f.shell.emitted().empty()) << payload;
    }
}

TEST(ChooseFolder, OnlyThePanelsPageMayAsk) {
    test::TempHome home;
    PickerApp f;
    EXPECT_FALSE(f.shell.fire_page_event({"main", "https://evil.example/", true}, "choose-folder", "{}"));
    EXPECT_FALSE(f.shell.fire_page_event({"main", "quillvane://localhost/index.html", false}, "choose-folder", "{}"));
    f.shell.run_posted();
    EXPECT_TRUE(f.shell.folder_dialogs.empty());
}

TEST(HomeFolder, AnEmptyHomeIsNoStartFolder) {
    test::TempHome home;
    EXPECT_EQ(pty::home_folder(), home.path().string());
    ::setenv("HOME", "", 1);
    // The account's home from the password database, or nothing at all.
    const auto fallback = pty::home_folder();
    if (fallback) {
        EXPECT_FALSE(fallback->empty());
    }
}

}  // namespace
}  // namespace qv
