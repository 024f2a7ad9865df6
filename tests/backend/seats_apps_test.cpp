/*
 * Exercises how a seat's app page and portrait are read, listed and saved on disk. Tables cover
 * the pure text steps, which are folding local scripts and stylesheets into HTML, finding a tag
 * attribute and strict base64, while the fixture tests work on a real seat folder with links
 * leading in and out of it. The steps build on each other: reading an app page runs the inliner,
 * and saving or loading a portrait goes through base64. Refused input shows up as unchanged HTML,
 * an empty list, no value or false, and a refused portrait save must leave the existing file
 * alone.
 */
#include "seats/apps.h"
#include "shared/seat_layout.h"
#include "seats_support.h"

namespace qv::test {
namespace {

namespace fs = std::filesystem;

class SeatAppsTest : public SeatsTest {
protected:
    // Initialised after the base class is built, so the helpers and folders inherited from it are
    // ready by then.
    fs::path s = seat("agent-1");
    fs::path app;

    void SetUp() override {
        fs::create_directories(s / "app");
        // canonical() needs an existing path, so the folder is created first. The resolved form
        // matters because the tests compare and substitute this path as text.
        app = fs::canonical(s / "app");
        write_file(app / "a.js", "A();");
        write_file(app / "js" / "b.js", "B();");
        write_file(app / "s.css", "body{}");
        // These bytes are not valid UTF-8, so this script must stay a reference.
        write_file(app / "bad.js", "\xff\xfe");
        write_file(home.path() / "secret.js", "SECRET");
        // One link leads out of the app folder and the other stays inside it. Judging by the
        // resolved target, the first is refused and the second is inlined.
        fs::create_symlink(home.path() / "secret.js", app / "out.js");
        fs::create_symlink(app / "a.js", app / "alias.js");
    }
};

// A script is inlined only if its tag is lower-case, its src is double-quoted, nothing but white
// space precedes the closing tag, and the file is valid UTF-8 inside the app folder. A path with
// ".." is refused even when it would resolve inside, as js/../a.js does. Other attributes are
// dropped with the tag, so type="module" and media="print" vanish. A link tag needs
// rel="stylesheet"; icons and preloads stay.
TEST_F(SeatAppsTest, InlinerTable) {
    struct Case {
        const char* label;
        std::string html;
        std::string want;  // empty: unchanged
    } cases[] = {
        {"script", R"(<p><script src="a.js"></script></p>)", "<p><script>A();</script></p>"},
        {"script-blank-between", "<script src=\"a.js\"> \n\t</script>x", "<script>A();</script>x"},
        {"script-subfolder", R"(<script src="js/b.js"></script>)", "<script>B();</script>"},
        {"script-module-type-dropped", R"(<script type="module" src="a.js"></script>)", "<script>A();</script>"},
        {"script-absolute-inside", R"(<script src="@APP@/a.js"></script>)", "<script>A();</script>"},
        {"script-link-inside-folder", R"(<script src="alias.js"></script>)", "<script>A();</script>"},
        {"script-text-between", R"(<script src="a.js">x</script>)", ""},
        {"script-single-quotes", R"(<script src='a.js'></script>)", ""},
        {"script-upper-case", R"(<SCRIPT src="a.js"></SCRIPT>)", ""},
        {"script-remote", R"(<script src="https://cdn.example/a.js"></script>)", ""},
        {"script-protocol-relative", R"(<script src="//cdn.example/a.js"></script>)", ""},
        {"script-data", R"(<script src="data:text/javascript,1"></script>)", ""},
        {"script-dotdot", R"(<script src="js/../a.js"></script>)", ""},
        {"script-query", R"(<script src="a.js?v=1"></script>)", ""},
        {"script-missing", R"(<script src="nope.js"></script>)", ""},
        {"script-link-outside", R"(<script src="out.js"></script>)", ""},
        {"script-not-utf8", R"(<script src="bad.js"></script>)", ""},
        {"script-no-close", R"(<script src="a.js">)", ""},
        {"script-longer-attr-first", R"(<script data-src="a.js" src="js/b.js"></script>)", "<script>A();</script>"},
        {"style", R"(<link rel="stylesheet" href="s.css">)", "<style>body{}</style>"},
        {"style-attr-order", R"(<link href="s.css" media="print" rel="stylesheet"/>)", "<style>body{}</style>"},
        {"icon-stays", R"(<link rel="icon" href="s.css">)", ""},
        {"preload-stays", R"(<link rel="preload" href="s.css">)", ""},
        {"style-missing", R"(<link rel="stylesheet" href="x.css">)", ""},
        {"lt-without-gt", "a < b and <script src=\"a.js\"", ""},
        {"no-tags", "plain text", ""},
        {"mixed", "<html><head><link rel=\"stylesheet\" href=\"s.css\"></head><body><script src=\"a.js\"></script>"
                  "<script>inline()</script></body></html>",
         "<html><head><style>body{}</style></head><body><script>A();</script><script>inline()</script></body></html>"},
    };
    for (const auto& c : cases) {
        std::string html = c.html;
        // Rows cannot know the temporary folder's path, so the five characters of @APP@ are
        // swapped for it here.
        if (auto at = html.find("@APP@"); at != std::string::npos) html.replace(at, 5, app.string());
        // The unchanged case compares against the text after that swap, not against the table's
        // row.
        EXPECT_EQ(seats::inline_local_assets(html, app), c.want.empty() ? html : c.want) << c.label;
    }
}

// The lookup finds the name followed directly by =" and reads up to the next quote. In the second
// row the first match lies inside data-src, so the answer is x. An empty value is still a value,
// while an unclosed quote, a bare value or spaces around the equals sign give no value.
TEST(SeatTagAttr, PlainSubstringSearch) {
    EXPECT_EQ(seats::tag_attr(R"(<script src="a.js">)", "src"), "a.js");
    EXPECT_EQ(seats::tag_attr(R"(<script data-src="x" src="a.js">)", "src"), "x");
    EXPECT_EQ(seats::tag_attr(R"(<script src="">)", "src"), "");
    EXPECT_EQ(seats::tag_attr(R"(<script src="a.js>)", "src"), std::nullopt);
    EXPECT_EQ(seats::tag_attr(R"(<script src=a.js>)", "src"), std::nullopt);
    EXPECT_EQ(seats::tag_attr(R"(<script src = "a.js">)", "src"), std::nullopt);
}

// Just one spelling of each byte string is accepted. "Zg==" and "Zh==" both carry the eight bits
// of "f", but g ends in four zero bits and h leaves 0001 over, so the second is refused. No value
// means refusal, which differs from the empty string that empty text decodes to.
TEST(SeatBase64, StrictTable) {
    struct Case {
        std::string text;
        std::optional<std::string> bytes;
    } cases[] = {
        {"", std::string()},
        {"Zg==", "f"},
        {"Zm8=", "fo"},
        {"Zm9v", "foo"},
        {"AP8A/w==", std::string("\0\xff\0\xff", 4)},
        {"+/+/", "\xfb\xff\xbf"},
        {"Zg", std::nullopt},        // padding missing
        {"Zg=", std::nullopt},       // padding short
        {"Zm8==", std::nullopt},     // padding too long
        {"Zh==", std::nullopt},      // unused bits set
        {"Zm9=", std::nullopt},      // unused bits set
        {"Zm9v\n", std::nullopt},    // line break
        {"Zm9v\r\nZm9v", std::nullopt},
        {" Zm9v", std::nullopt},
        {"Zm 9v", std::nullopt},
        {"Zg==Zg==", std::nullopt},  // data after padding
        {"-_-_", std::nullopt},      // URL-safe alphabet
        {"Z", std::nullopt},
        {"Zm9v!", std::nullopt},
        {"====", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(seats::base64_decode(c.text), c.bytes) << c.text;
        if (c.bytes) {
            // Encoding the result must give back the exact text, which holds only because the
            // decoder refuses alternative spellings.
            EXPECT_EQ(seats::base64_encode(*c.bytes), c.text) << c.text;
        }
    }
    std::string all;
    // Covers each byte value, including zero. 256 bytes are 85 groups of three plus one, so the
    // text also ends in padding.
    for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
    EXPECT_EQ(seats::base64_decode(seats::base64_encode(all)), all);
}

TEST_F(SeatAppsTest, FilesListAnswersTheAppOnlyForASeatInsideTheRoot) {
    EXPECT_TRUE(seats::scan_seat_apps(s.string()).empty());  // no index.html yet
    write_file(app / "index.html", "<p>hi</p>");
    // The detour through ".." still names the seat, and the returned path is the resolved one.
    auto apps = seats::scan_seat_apps((root / "agent-1" / ".." / "agent-1").string());
    ASSERT_EQ(apps.size(), 1u);
    EXPECT_EQ(apps[0].name, "App");
    EXPECT_EQ(apps[0].path, (fs::canonical(s) / "app" / "index.html").string());

    const auto outside = home.path() / "outside";
    write_file(outside / "app" / "index.html", "x");
    EXPECT_TRUE(seats::scan_seat_apps(outside.string()).empty());
    // A seat folder that does not exist gives an empty list, not an exception.
    EXPECT_TRUE(seats::scan_seat_apps((root / "agent-9").string()).empty());
    fs::create_directories(s / "app2" / "index.html");
    // The file has to go first, since create_directories would throw on a regular file of that
    // name.
    fs::remove(app / "index.html");
    fs::create_directories(app / "index.html");  // a folder is no app
    EXPECT_TRUE(seats::scan_seat_apps(s.string()).empty());
}

TEST_F(SeatAppsTest, AppContentOnlyForAnAppIndexInsideTheRoot) {
    write_file(app / "index.html", R"(<script src="a.js"></script>)");
    // Reading the page also inlines its script, so the caller gets one self-contained text.
    EXPECT_EQ(seats::read_seat_app_content((app / "index.html").string()), "<script>A();</script>");
    // Any app/index.html below the root qualifies.
    write_file(s / "files" / "old" / "app" / "index.html", "deep");
    EXPECT_EQ(seats::read_seat_app_content((s / "files" / "old" / "app" / "index.html").string()), "deep");

    write_file(s / "web" / "index.html", "not app");
    write_file(app / "main.html", "other name");
    const auto outside = home.path() / "outside" / "app" / "index.html";
    write_file(outside, "outside");
    fs::create_directories(s / "linked");
    // The path through this link looks as if it lies below the root and ends in app/index.html, so
    // only resolving it shows that it leads outside.
    fs::create_directory_symlink(outside.parent_path(), s / "linked" / "app");
    // Name and place are right here; the invalid UTF-8 byte alone makes the read fail.
    write_file(app / "bad" / "app" / "index.html", "\xff");
    // Refused in turn: wrong folder name, wrong file name, outside the root directly, by ".." and
    // by a link, a missing file, bad text, and a relative path.
    for (const fs::path& p : std::vector<fs::path>{
             s / "web" / "index.html", app / "main.html", outside, s / ".." / ".." / ".." / "outside" / "app" / "index.html",
             s / "linked" / "app" / "index.html", app / "missing" / "index.html", app / "bad" / "app" / "index.html",
             fs::path("app/index.html")})
        EXPECT_EQ(seats::read_seat_app_content(p.string()), std::nullopt) << p;

    // The staff root depends on HOME. Without it, even the path that was read at the start of this
    // test is refused.
    ScopedEnv no_home("HOME", std::nullopt);
    EXPECT_EQ(seats::read_seat_app_content((app / "index.html").string()), std::nullopt);
}

TEST_F(SeatAppsTest, AvatarRoundTripAndRefusals) {
    EXPECT_EQ(seats::read_seat_avatar(s.string()), std::nullopt);  // none yet
    // Taken before the save, because a successful save must raise the generation; the staff
    // roster's cache rebuilds when that number moves.
    const auto before = shared::staff_generation();
    ASSERT_TRUE(seats::write_seat_avatar(s.string(), "iVBORw0KGgo="));
    EXPECT_GT(shared::staff_generation(), before);
    EXPECT_EQ(read_file(s / "avatar.png"), "\x89PNG\r\n\x1a\n");
    EXPECT_EQ(seats::read_seat_avatar(s.string()), "iVBORw0KGgo=");

    // A bad text or a folder outside the root leaves the portrait as it was.
    for (const char* bad : {"iVBORw0KGgo", "iVBO\nRw0KGgo=", "not base64!"})
        EXPECT_FALSE(seats::write_seat_avatar(s.string(), bad)) << bad;
    const auto outside = home.path() / "outside";
    fs::create_directories(outside);
    // The text is valid base64 here, so the folder alone causes the refusal.
    EXPECT_FALSE(seats::write_seat_avatar(outside.string(), "Zm9v"));
    EXPECT_FALSE(exists(outside / "avatar.png"));
    EXPECT_FALSE(seats::write_seat_avatar((root / "agent-9").string(), "Zm9v"));
    EXPECT_EQ(read_file(s / "avatar.png"), "\x89PNG\r\n\x1a\n");
    // No staging folder is left behind.
    for (const auto& e : fs::directory_iterator(s)) EXPECT_FALSE(e.path().filename().string().starts_with(".avatar"));
}

TEST_F(SeatAppsTest, AvatarSaveReplacesALinkInsteadOfWritingThroughIt) {
    const auto target = home.path() / "precious.png";
    write_file(target, "keep me");
    fs::create_symlink(target, s / "avatar.png");
    // A portrait that leads out of the seat is not read.
    EXPECT_EQ(seats::read_seat_avatar(s.string()), std::nullopt);

    // The save must replace the link itself. Writing through it would overwrite the target, which
    // has to keep its text, and leave the link in place.
    ASSERT_TRUE(seats::write_seat_avatar(s.string(), "Zm9v"));
    EXPECT_EQ(read_file(target), "keep me");
    EXPECT_FALSE(fs::is_symlink(s / "avatar.png"));
    EXPECT_EQ(read_file(s / "avatar.png"), "foo");
    EXPECT_EQ(seats::read_seat_avatar(s.string()), "Zm9v");
}

TEST_F(SeatAppsTest, AvatarIsOnlyTheSeatsOwnRegularFile) {
    write_file(s / "img" / "p.png", "foo");
    // Unlike a link that leads out, this one points at a file inside the seat, and it is refused
    // all the same. The load variant also reports why.
    fs::create_symlink("img/p.png", s / "avatar.png");
    const auto linked = seats::load_seat_avatar(s.string());
    EXPECT_EQ(linked.base64, std::nullopt);
    EXPECT_EQ(linked.error, "avatar.png is a link");
    // Removes the link and not its target, freeing the name for a folder.
    fs::remove(s / "avatar.png");
    fs::create_directories(s / "avatar.png");
    EXPECT_EQ(seats::read_seat_avatar(s.string()), std::nullopt);
    EXPECT_FALSE(seats::write_seat_avatar(s.string(), "Zm9v"));  // a folder is not replaced
    EXPECT_TRUE(fs::is_directory(s / "avatar.png"));
}

}  // namespace
}  // namespace qv::test
