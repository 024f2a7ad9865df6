// The templates' fixed bytes and the lines other texts and code match on.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "child_support.h"
#include "shared/seat_layout.h"
#include "seats/templates.h"

namespace qv::test {
namespace {

namespace fs = std::filesystem;
namespace t = seats::templates;

// Lines in this order somewhere in the text.
void expect_in_order(std::string_view text, std::initializer_list<std::string_view> lines) {
    // The search resumes behind the previous match, so a text listed twice, or one contained in an
    // earlier entry, needs an occurrence of its own further down.
    std::size_t pos = 0;
    for (auto line : lines) {
        const auto at = text.find(line, pos);
        // A fatal assertion leaves only this helper, not the calling test, and needs the helper to
        // return void. Stopping here matters because pos would otherwise be computed from npos.
        ASSERT_NE(at, std::string_view::npos) << "missing or out of order: " << line;
        pos = at + line.size();
    }
}

// These texts are compared in full, so any edit to them has to be made here as well. The 65 bytes
// are 10 for the heading with its empty line and 55 for the sentence with its newline.
TEST(SeatTemplates, FixedTexts) {
    EXPECT_EQ(t::memory, "# Memory\n\nNothing yet. First conversation writes the first fact.\n");
    EXPECT_EQ(t::memory.size(), 65u);
    EXPECT_EQ(t::gitignore, "MEMORY.md\nmemory/\nfiles/\nsessions/\n");
    EXPECT_TRUE(t::midwife.starts_with("---\nname: Unnamed\ndescription: Mid-birth \u2014 launch to finish the interview\n---\n"));
}

TEST(SeatTemplates, EmbeddedBytesAreTheSourceFiles) {
    // Three parent_path() calls climb from this file over tests/backend and tests to the top of
    // the source tree. The test therefore needs the sources present when it runs, and a relative
    // __FILE__ is resolved against the working directory.
    const fs::path dir = fs::path(__FILE__).parent_path().parent_path().parent_path() / "src" / "seats" / "templates";
    const std::pair<const char*, std::string_view> files[] = {
        {"MEMORY.md", t::memory},       {"gitignore", t::gitignore},    {"mechanics.md", t::mechanics},
        {"update001.md", t::update001}, {"update002.md", t::update002}, {"update003.md", t::update003},
        {"update004.md", t::update004}, {"midwife.md", t::midwife},
    };
    for (const auto& [name, text] : files) EXPECT_EQ(read_file(dir / name), text) << name;
}

// Only the listed pieces and their order are fixed; the wording between them may change freely. A
// leading newline in a piece ties it to the start of a line, so a heading quoted inside a sentence
// does not count.
TEST(SeatTemplates, HeadingsAndQuotedLinesInOrder) {
    expect_in_order(t::mechanics, {"# Operating mechanics\n", "`MEMORY.md`", "`Tasks.json`", "`COMPOSIO_SEARCH_TOOLS`",
                                   "`app/README.md`", "`Artifact`", "\n## How you learn\n", "\n1. ", "\n2. ", "\n3. ",
                                   "\n4. ", "\n## Tasks\n", "`{ id, title, status, createdBy, notes }`",
                                   "`todo | doing | done`", "`{ at, by, text }`", "`date -u +\"%Y-%m-%dT%H:%M:%SZ\"`",
                                   "`createdBy`", "\n## Updates\n", "`updateNNN.md`"});
    // The quoted sentence is the one migration appends to character.md, so the two must stay
    // identical for the instructions to match what the agent finds.
    expect_in_order(t::update001, {"# Update 001: consolidate operating rules into mechanics.md\n",
                                   "\"Operating rules: read `mechanics.md`.\"", "`git add -A && git commit`",
                                   "delete `update001.md`"});
    expect_in_order(t::update002, {"# Update 002: move memory topic files into memory/\n", "`feedback_default_location.md`",
                                   "`memory/default_location.md`", "delete `update002.md`"});
    expect_in_order(t::update003, {"# Update 003: single-folder apps convention\n", "`files/app-<name>/`",
                                   "Delete `update003.md` either way"});
    expect_in_order(t::update004, {"# Update 004: migrate TODO.md into Tasks.json\n", "\"- [ ] <title>\"",
                                   "`status: \"todo\"`", "\"- [x] <title>\"", "`status: \"done\"`", "\"(n#)\"",
                                   "`{ at, by: \"user\", text }`", "delete `TODO.md`", "delete `update004.md`"});
    // The pieces indented by four spaces belong to the sample character file inside the text. Its
    // last line holds the rules sentence, so a character.md that keeps it needs no append from
    // migration.
    expect_in_order(t::midwife, {"\n# Who you are (for now)\n", "\n# When you know enough\n", "\n1. ", "\n2. ", "\n3. ",
                                 "\n4. ", "\n## Scaffold\n", "\n    ---\n    name: <Name>\n    face: <one emoji>\n"
                                 "    description: <one line>\n    ---",
                                 "\n    # Who you are\n",
                                 "\n    You are <Name>, <role, values, tone \u2014 2-4 sentences, second person>.\n",
                                 "\n    # How you operate\n", "\n    - Operating rules: read `mechanics.md`.\n"});
}

// The backticks are part of what is searched for: `.git` is not satisfied by `.gitignore`, nor
// `memory/` by a longer path beginning with it.
TEST(SeatTemplates, Update002KeepsEverySystemOwnedEntry) {
    // An agent moving "every other entry" into memory/ must not move any of
    // these: the seat would lose its app, tools, portrait, queue or history.
    for (const char* entry : {"`character.md`", "`mechanics.md`", "`AGENTS.md`", "`CLAUDE.md`", "`MEMORY.md`",
                              "`TODO.md`", "`Tasks.json`", "`.gitignore`", "`.update_version`", "`.mcp.json`",
                              "`avatar.png`", "`updateNNN.md`", "`memory/`", "`skills/`", "`files/`", "`sessions/`",
                              "`app/`", "`tools/`", "`.codex/`", "`.git`"})
        EXPECT_NE(t::update002.find(entry), std::string_view::npos) << entry;
}

// Stripping must also take the blank space around the body: it starts right at the heading and
// ends at the full stop, with no newline after it.
TEST(SeatTemplates, MidwifeBodyWithoutFrontMatter) {
    const std::string body = shared::strip_staff_frontmatter(t::midwife);
    EXPECT_TRUE(body.starts_with("# Who you are (for now)\n"));
    EXPECT_TRUE(body.ends_with("- Operating rules: read `mechanics.md`."));
}

}  // namespace
}  // namespace qv::test
