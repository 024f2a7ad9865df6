/*
 * Checks how text moves between the page and the two selections, clipboard and primary. The
 * decoding tests feed tables of payloads straight to the decoder: one table must give back text
 * and target, the other must give nothing. The handler tests go through a FakeApp, whose shell
 * holds the selections, a queue of posted work and the emitted events. There the order matters:
 * call the handler, see that nothing has happened yet, run the posted work, then look at the
 * result.
 */
#include <gtest/gtest.h>

#include <string>

#include "app/copy_text.h"
#include "test_support.h"

namespace qv {
namespace {

using namespace std::string_literals;
using platform::Selection;
using test::FakeApp;

// The most text one copy may hold: a terminal's whole scrollback selected
// is a few MiB at most.
constexpr std::size_t kLimit = 8u << 20;

// Puts the text between the quotes as it is, without escaping, so the caller passes text already
// in JSON form. That lets the tables send two-character escapes and broken UTF-8 bytes through
// unchanged.
std::string payload_with_text(const std::string& text, const char* target = "clipboard") {
    return R"({"text":")" + text + R"(","target":")" + target + R"("})";
}

// Reserving first gives the long case one allocation: a two-byte piece taken kLimit times is 16
// MiB.
std::string repeated(const std::string& piece, std::size_t times) {
    std::string out;
    out.reserve(piece.size() * times);
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

const char* name_of(Selection s) { return s == Selection::clipboard ? "clipboard" : "primary"; }

TEST(DecodeCopyText, TheTextAndWhereItGoes) {
    struct Case {
        const char* name;
        std::string payload;
        // A std::string, since the expected text may hold a NUL: "a\0b"s has three bytes, while a
        // plain C string would end after the first.
        std::string text;
        Selection target;
    };
    const Case cases[] = {
        {"Ctrl+Shift+C", R"({"text":"ls -la","target":"clipboard"})", "ls -la", Selection::clipboard},
        {"a mouse selection", R"({"text":"ls -la","target":"primary"})", "ls -la", Selection::primary},
        {"members in any order", R"({"target":"primary","text":"x"})", "x", Selection::primary},
        {"an empty selection", R"({"text":"","target":"clipboard"})", "", Selection::clipboard},
        {"lines and tabs", R"({"text":"a\tb\r\nc\n","target":"clipboard"})", "a\tb\r\nc\n", Selection::clipboard},
        {"escaped quotes and backslashes", R"({"text":"say \"hi\" \\ bye","target":"clipboard"})",
         "say \"hi\" \\ bye", Selection::clipboard},
        {"text beyond ASCII", "{\"text\":\"\u00e9t\u00e9 \u2713 \U0001F600\",\"target\":\"primary\"}",
         "\u00e9t\u00e9 \u2713 \U0001F600", Selection::primary},
        {"escaped text beyond ASCII", R"({"text":"\u00e9\u2713\ud83d\ude00","target":"clipboard"})",
         "\u00e9\u2713\U0001F600", Selection::clipboard},
        {"an escaped NUL is kept", R"({"text":"a\u0000b","target":"clipboard"})", "a\0b"s, Selection::clipboard},
        {"members it does not know are ignored", R"( {"text":"x","target":"primary","html":"<b>x</b>"} )", "x",
         Selection::primary},
        // The limit is on the text, not on its longer escaped form.
        {"text at the limit, escaped", payload_with_text(repeated("\\n", kLimit)), std::string(kLimit, '\n'),
         Selection::clipboard},
    };
    for (const auto& c : cases) {
        const auto got = app::decode_copy_text(c.payload);
        // Stops the test here, because the next lines read through the optional.
        ASSERT_TRUE(got.has_value()) << c.name;
        // Compared inside EXPECT_TRUE so that a failure prints the case name and not two texts of
        // up to 8 MiB.
        EXPECT_TRUE(got->text == c.text) << c.name;
        // EXPECT_EQ compares C strings by address, so both sides have to come from name_of.
        EXPECT_EQ(name_of(got->target), name_of(c.target)) << c.name;
    }
}

TEST(DecodeCopyText, RefusesWhatIsNoCopy) {
    struct Case {
        const char* name;
        std::string payload;
    };
    // The over-long row has 8388609 bytes, one more than the longest text accepted above, so the
    // two tables fix the limit from both sides. The literal "a\xff" "b" is split because b is a
    // hex digit and would otherwise join the escape. The bytes e2 9c are the first two of a
    // three-byte character.
    const Case cases[] = {
        // Not one strict JSON value.
        {"empty", ""},
        {"not JSON", "copy"},
        {"cut short", R"({"text":"x","target":"clipboard")"},
        {"two values", R"({"text":"x","target":"clipboard"} {})"},
        {"text after the value", R"({"text":"x","target":"clipboard"}x)"},
        {"text named twice", R"({"text":"x","text":"y","target":"clipboard"})"},
        {"target named twice", R"({"text":"x","target":"primary","target":"clipboard"})"},
        {"single quotes", R"({'text':'x','target':'clipboard'})"},
        {"a comment", R"({"text":"x",/* c */"target":"clipboard"})"},
        {"a raw line break in the text", "{\"text\":\"a\nb\",\"target\":\"clipboard\"}"},
        // Of the wrong type.
        {"null", "null"},
        {"an array", R"(["x","clipboard"])"},
        {"text alone", R"("x")"},
        {"text a number", R"({"text":5,"target":"clipboard"})"},
        {"text a list", R"({"text":["x"],"target":"clipboard"})"},
        {"text an object", R"({"text":{},"target":"clipboard"})"},
        {"text true", R"({"text":true,"target":"clipboard"})"},
        {"target a number", R"({"text":"x","target":0})"},
        {"target true", R"({"text":"x","target":true})"},
        {"target a list", R"({"text":"x","target":["primary"]})"},
        // Missing members.
        {"no members", "{}"},
        {"no text", R"({"target":"clipboard"})"},
        {"no target", R"({"text":"x"})"},
        {"text null", R"({"text":null,"target":"clipboard"})"},
        {"target null", R"({"text":"x","target":null})"},
        // Out of range.
        {"another selection", R"({"text":"x","target":"secondary"})"},
        {"a target in capitals", R"({"text":"x","target":"Clipboard"})"},
        {"a target with a blank", R"({"text":"x","target":"primary "})"},
        {"an empty target", R"({"text":"x","target":""})"},
        {"text beyond the limit", payload_with_text(std::string(kLimit + 1, 'a'))},
        {"bytes that are not UTF-8", payload_with_text("a\xff" "b")},
        {"a cut UTF-8 sequence", payload_with_text("a\xe2\x9c")},
        {"a lone escaped surrogate", R"({"text":"a\ud800b","target":"clipboard"})"},
    };
    for (const auto& c : cases) {
        const auto got = app::decode_copy_text(c.payload);
        EXPECT_FALSE(got.has_value()) << c.name;
    }
}

TEST(CopyText, OffersTheTextOnTheMainThreadAndDropsWhatDoesNotDecode) {
    FakeApp f;
    app::on_copy_text(f.app, R"({"text":"to the clipboard","target":"clipboard"})");
    app::on_copy_text(f.app, R"({"text":"to the primary","target":"primary"})");
    EXPECT_TRUE(f.shell.clipboard.empty());  // nothing on the bridge thread
    // One posted task for each of the two copies; the selections change when these run.
    EXPECT_EQ(f.shell.run_posted(), 2u);
    EXPECT_EQ(f.shell.clipboard, "to the clipboard");
    EXPECT_EQ(f.shell.primary, "to the primary");

    for (const char* bad : {R"({"text":"x","target":"secondary"})", R"({"text":1,"target":"primary"})", "null"})
        app::on_copy_text(f.app, bad);
    // Zero shows that decoding comes before posting: a refused payload puts nothing in the queue.
    EXPECT_EQ(f.shell.run_posted(), 0u);
    // The earlier texts are still there, so a refused copy neither clears nor replaces a
    // selection.
    EXPECT_EQ(f.shell.clipboard, "to the clipboard");
    EXPECT_EQ(f.shell.primary, "to the primary");
}

TEST(PasteClipboard, AnswersWithTheClipboardsTextNotThePrimary) {
    FakeApp f;
    // The two selections hold different texts, so an answer taken from the wrong one would show.
    f.shell.clipboard = "copied";
    f.shell.primary = "selected";
    app::on_paste_clipboard(f.app);
    EXPECT_TRUE(f.shell.emitted().empty());  // read on the main thread
    f.shell.run_posted();
    // Cleared after the first answer was made, so the second paste meets an empty clipboard. It
    // still has to answer, with an empty text.
    f.shell.clipboard.clear();
    app::on_paste_clipboard(f.app);
    f.shell.run_posted();
    const auto answers = f.shell.emitted_named("clipboard-text");
    // Must hold before the answers are read by index.
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0].payload, R"({"text":"copied"})");
    EXPECT_EQ(answers[1].payload, R"({"text":""})");
    EXPECT_TRUE(f.shell.emitted_named("primary-text").empty());
}

TEST(PastePrimary, AnswersWithThePrimaryTextOrTheEmptyText) {
    FakeApp f;
    // The quotes in the text check that the answer is escaped as JSON.
    f.shell.primary = "selected \"text\"";
    app::on_paste_primary(f.app);
    EXPECT_TRUE(f.shell.emitted().empty());  // read on the main thread
    f.shell.run_posted();
    f.shell.primary.clear();
    app::on_paste_primary(f.app);
    f.shell.run_posted();
    const auto answers = f.shell.emitted_named("primary-text");
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0].payload, R"({"text":"selected \"text\""})");
    EXPECT_EQ(answers[1].payload, R"({"text":""})");
}

}  // namespace
}  // namespace qv
