// The ground's file steps on real files in a temporary HOME.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "child_support.h"
#include "core/files.h"
#include "test_support.h"

namespace qv::test {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

mode_t mode_of(const fs::path& p) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

TEST(CreateExclusive, MakesTheFileWholeOnlyWhenTheNameIsFree) {
    TempHome home;
    const fs::path dir = home.path() / "d";
    fs::create_directory(dir);

    struct Case {
        std::string name;
        std::string bytes;
        mode_t mode;
    } cases[] = {
        {"id", "00ff00ff00ff00ff00ff00ff00ff00ff", 0600},
        {"TODO.md", "", 0644},
        {"big", std::string(1 << 20, 'x'), 0640},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(files::create_exclusive(dir / c.name, c.bytes, c.mode), 0) << c.name;
        EXPECT_EQ(read_file(dir / c.name), c.bytes) << c.name;
        EXPECT_EQ(mode_of(dir / c.name), c.mode) << c.name;
        // A second call finds it there and changes nothing.
        EXPECT_EQ(files::create_exclusive(dir / c.name, "other", 0666), EEXIST) << c.name;
        EXPECT_EQ(read_file(dir / c.name), c.bytes) << c.name;
        EXPECT_EQ(mode_of(dir / c.name), c.mode) << c.name;
    }
    // A link, even one to nothing, takes the name too.
    fs::create_symlink(dir / "nowhere", dir / "link");
    EXPECT_EQ(files::create_exclusive(dir / "link", "x"), EEXIST);
    EXPECT_FALSE(fs::exists(dir / "nowhere"));
    // No folder: the error of that, nothing made.
    EXPECT_EQ(files::create_exclusive(dir / "missing" / "f", "x"), ENOENT);

    // No temporary file is left behind in any of these.
    EXPECT_EQ(names_in(dir), (std::vector<std::string>{"TODO.md", "big", "id", "link"}));
}

}  // namespace
}  // namespace qv::test
