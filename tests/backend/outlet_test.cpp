// What features get of the window shell: the outlet, and its opener.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "child_support.h"
#include "core/door.h"
#include "core/outlet.h"
#include "platform/fake/fake_shell.h"
#include "test_support.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

// An empty target, a leading dash and an embedded NUL are refused: the dash would read as an
// option, and a C string would end at the NUL, turning "/a\0b" into "/a". Only the first character
// matters for the dash, so "a-b" passes, and spaces or semicolons do no harm because no shell
// reads them.
TEST(Openable, RefusesWhatTheOpenerWouldMisreadWhoeverAdmittedIt) {
    struct Case {
        std::string target;
        bool openable;
    } cases[] = {
        {"", false},
        {"-x", false},
        {"--help", false},
        {std::string("/a\0b", 4), false},
        {"/some folder/with spaces; rm -rf x", true},
        {"https://mcp.so", true},
        {"a-b", true},
        {" -x", true},  // a leading space is part of the name, no option
    };
    for (const auto& c : cases) {
        EXPECT_EQ(core::openable(c.target), c.openable) << c.target;
        platform::FakeShell shell;
        // The shell applies the same rule itself, and a refused target is not recorded as opened.
        EXPECT_EQ(shell.open(c.target), c.openable) << c.target;
        EXPECT_EQ(shell.opened().size(), c.openable ? 1u : 0u) << c.target;
    }
}

TEST(Outlet, TheRegistrarHandsFeaturesTheShellsOutletThatRecordsWhatItOpens) {
    platform::FakeShell shell;
    core::Registrar r{shell};
    core::Outlet& outlet = r.outlet();
    EXPECT_TRUE(outlet.open("/home/ann/.claude"));
    EXPECT_TRUE(outlet.open("https://mcp.so"));
    outlet.emit("e", "1");
    EXPECT_EQ(shell.opened(), (std::vector<std::string>{"/home/ann/.claude", "https://mcp.so"}));
    ASSERT_EQ(shell.emitted().size(), 1u);
    // An opener that cannot start says so.
    shell.fail_open = true;
    EXPECT_FALSE(outlet.open("/x"));
    // Still two: the failed attempt leaves no record.
    EXPECT_EQ(shell.opened().size(), 2u);
}

TEST(OpenWithDesktop, HandsTheTargetToXdgOpenAsItsOneArgument) {
    test::TempHome home;
    const fs::path args = home.path() / "args";
    // Writes to a temporary name and then renames it, so that the file the test waits for appears
    // complete. The first line it holds is the number of arguments.
    test::write_script(home.path() / "bin/xdg-open", "printf '%s\\n' \"$#\" \"$@\" > '" + args.string() +
                                                         ".tmp' && mv '" + args.string() + ".tmp' '" +
                                                         args.string() + "'");
    // The script needs mv, so the system folders stay on the PATH behind the fake opener.
    test::ScopedEnv path("PATH", (home.path() / "bin").string() + ":/usr/bin:/bin");
    EXPECT_FALSE(core::open_with_desktop("-x"));
    EXPECT_FALSE(core::open_with_desktop(""));
    ASSERT_TRUE(core::open_with_desktop("/some folder/with spaces; rm -rf x"));
    ASSERT_TRUE(test::wait_until([&] { return fs::exists(args); }));
    EXPECT_EQ(test::read_file(args), "1\n/some folder/with spaces; rm -rf x\n");
    // Without an opener on the PATH nothing starts, and it says so.
    test::ScopedEnv none("PATH", (home.path() / "empty").string());
    EXPECT_FALSE(core::open_with_desktop("/x"));
}

}  // namespace
}  // namespace qv
