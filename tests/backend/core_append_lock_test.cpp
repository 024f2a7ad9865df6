// The ground's append and lock on real files in a temporary HOME, with the
// other writers and holders the installer and the tracker meet: another
// descriptor of this process, another thread, and another process (a shell's
// ">>", the system's flock program).

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_support.h"
#include "core/fd.h"
#include "core/files.h"
#include "core/process.h"
#include "test_support.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using files::Lock;
using test::read_file;
using test::TempHome;
using test::write_file;

// What the system's flock program answers when it tries the lock in a
// process of its own: 0 when it took it at once, 75 when another holder has it.
int other_process_tries(const fs::path& path) {
    process::Command c;
    c.argv = {"flock", "--nonblock", "--conflict-exit-code", "75", path.string(), "true"};
    const auto r = process::run(c);
    EXPECT_TRUE(r.started) << "flock: " << r.start_error;
    return r.code.value_or(-1);
}

mode_t mode_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

struct CoreFiles : ::testing::Test {
    TempHome home;
};

TEST_F(CoreFiles, ALockExcludesEveryOtherHolderUntilItGoes) {
    const fs::path folder = home.path() / "data";
    fs::create_directory(folder);
    const fs::path file = home.path() / "log.lock";
    struct Case {
        const char* name;
        fs::path path;
        std::function<Lock(Lock::Wait)> take;
    } cases[] = {
        {"folder", folder, [&](Lock::Wait w) { return Lock::on_folder(folder, w); }},
        {"file", file, [&](Lock::Wait w) { return Lock::on_file(file, 0600, w); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Lock first = c.take(Lock::Wait::not_at_all);
        ASSERT_TRUE(first.held());
        // Another descriptor of this process, and another process.
        EXPECT_FALSE(c.take(Lock::Wait::not_at_all).held());
        EXPECT_EQ(other_process_tries(c.path), 75);

        // Moved, the lock stays taken; the object it left holds nothing.
        Lock moved = std::move(first);
        EXPECT_FALSE(first.held());
        EXPECT_TRUE(moved.held());
        EXPECT_FALSE(c.take(Lock::Wait::not_at_all).held());
        EXPECT_EQ(other_process_tries(c.path), 75);

        moved.release();
        EXPECT_FALSE(moved.held());
        EXPECT_EQ(other_process_tries(c.path), 0);
        {
            const Lock again = c.take(Lock::Wait::not_at_all);
            EXPECT_TRUE(again.held());
            EXPECT_EQ(other_process_tries(c.path), 75);
        }
        // Gone with its object.
        EXPECT_EQ(other_process_tries(c.path), 0);

        // Assigning over a held lock gives that one up.
        Lock a = c.take(Lock::Wait::not_at_all);
        ASSERT_TRUE(a.held());
        a = Lock();
        EXPECT_EQ(other_process_tries(c.path), 0);
    }
}

TEST_F(CoreFiles, AWaitingHolderGetsTheLockOnlyAfterTheFirstLetsGo) {
    const fs::path file = home.path() / "log.lock";
    const fs::path record = home.path() / "order";
    Lock first = Lock::on_file(file, 0600, Lock::Wait::until_free);
    ASSERT_TRUE(first.held());
    bool second_held = false;
    std::thread waiter([&] {
        const Lock second = Lock::on_file(file, 0600, Lock::Wait::until_free);
        second_held = second.held();
        files::append(record, "second\n", 0600);
    });
    // Whatever the waiter does, it cannot write before this line: it is
    // still waiting for the lock.
    ASSERT_TRUE(files::append(record, "first\n", 0600));
    first.release();
    waiter.join();
    EXPECT_TRUE(second_held);
    EXPECT_EQ(read_file(record), "first\nsecond\n");
}

TEST_F(CoreFiles, ALockOpensOnlyWhatItIsAskedFor) {
    const fs::path plain = home.path() / "plain";
    write_file(plain, "kept");
    // A file is not a folder, and a missing folder is not made.
    EXPECT_FALSE(Lock::on_folder(plain, Lock::Wait::not_at_all).held());
    EXPECT_FALSE(Lock::on_folder(home.path() / "none", Lock::Wait::not_at_all).held());
    EXPECT_FALSE(fs::exists(home.path() / "none"));
    EXPECT_FALSE(Lock::on_folder(fs::path(), Lock::Wait::until_free).held());
    // A lock file is made with its mode when missing; an existing one keeps
    // its content.
    const fs::path made = home.path() / "made.lock";
    EXPECT_TRUE(Lock::on_file(made, 0600, Lock::Wait::not_at_all).held());
    EXPECT_EQ(mode_of(made), 0600u);
    EXPECT_TRUE(Lock::on_file(plain, 0600, Lock::Wait::not_at_all).held());
    EXPECT_EQ(read_file(plain), "kept");
    // A lock file in a missing folder cannot be made.
    EXPECT_FALSE(Lock::on_file(home.path() / "none" / "x.lock", 0600, Lock::Wait::until_free).held());
}

TEST_F(CoreFiles, AppendCreatesOnlyWhenToldAndKeepsWhatIsThere) {
    const fs::path file = home.path() / "log";
    // Without a mode a missing file stays missing.
    EXPECT_FALSE(files::append(file, "lost\n"));
    EXPECT_FALSE(fs::exists(file));
    EXPECT_TRUE(files::append(file, "one\n", 0600));
    EXPECT_EQ(mode_of(file), 0600u);
    // An existing file keeps its content and its mode.
    ::chmod(file.c_str(), 0640);
    EXPECT_TRUE(files::append(file, "two\n", 0600));
    EXPECT_TRUE(files::append(file, "three\n"));
    EXPECT_EQ(read_file(file), "one\ntwo\nthree\n");
    EXPECT_EQ(mode_of(file), 0640u);
    // Nothing to append to: a folder, or a file in a missing folder.
    EXPECT_FALSE(files::append(home.path(), "x\n", 0600));
    EXPECT_FALSE(files::append(home.path() / "none" / "log", "x\n", 0600));
}

TEST_F(CoreFiles, AppendKeepsTheLinesOfEveryOtherWriter) {
    const fs::path file = home.path() / ".zshrc";
    write_file(file, "# mine\n");
    // A writer that keeps its own append descriptor open across our write
    // (an editor, a hook's ">>") and a shell in another process.
    const core::UniqueFd other(::open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
    ASSERT_TRUE(other);
    ASSERT_TRUE(files::write_all(other.get(), "other 1\n"));
    ASSERT_TRUE(files::append(file, "ours 1\n", 0644));
    ASSERT_TRUE(files::write_all(other.get(), "other 2\n"));
    process::Command shell;
    shell.argv = {"sh", "-c", "printf 'shell\\n' >> \"$0\"", file.string()};
    ASSERT_TRUE(process::run(shell).succeeded());
    ASSERT_TRUE(files::append(file, "ours 2\n"));
    EXPECT_EQ(read_file(file), "# mine\nother 1\nours 1\nother 2\nshell\nours 2\n");
}

TEST_F(CoreFiles, AppendsAtTheSameMomentAllLandWhole) {
    const fs::path file = home.path() / "events.jsonl";
    constexpr int kLines = 300;
    auto lines_of = [](const std::string& tag) {
        std::vector<std::string> out;
        for (int i = 0; i < kLines; ++i) out.push_back(tag + "-" + std::to_string(i));
        return out;
    };
    auto writer = [&](const std::string& tag) {
        for (const auto& line : lines_of(tag)) files::append(file, line + "\n", 0600);
    };
    std::thread a(writer, "a");
    std::thread b(writer, "b");
    process::Command shell;
    shell.argv = {"sh", "-c", "i=0; while [ $i -lt " + std::to_string(kLines) + " ]; do echo c-$i >> \"$0\"; i=$((i+1)); done",
                  file.string()};
    const auto r = process::run(shell);
    a.join();
    b.join();
    ASSERT_TRUE(r.succeeded());

    // Every writer's lines are there, whole and in its own order.
    std::istringstream in(read_file(file));
    std::vector<std::string> seen_a, seen_b, seen_c, strange;
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("a-")) seen_a.push_back(line);
        else if (line.starts_with("b-")) seen_b.push_back(line);
        else if (line.starts_with("c-")) seen_c.push_back(line);
        else strange.push_back(line);
    }
    EXPECT_EQ(seen_a, lines_of("a"));
    EXPECT_EQ(seen_b, lines_of("b"));
    EXPECT_EQ(seen_c, lines_of("c"));
    EXPECT_TRUE(strange.empty());
}

}  // namespace
}  // namespace qv
