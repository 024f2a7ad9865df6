// Installing an update on Linux: the archive's `quillvane` (archives made by
// the real `tar` and `gzip`) replaces the program's file in its own folder,
// and a folder that cannot be written changes nothing.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "child_support.h"
#include "update_support.h"
#include "updater/installer.h"
#include "updater/settings.h"

namespace qv::updater {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// The new and old programs are shell scripts with different text, so comparing a file's contents
// tells which of them is in place.
const std::string kNewProgram = "#!/bin/sh\necho 'the new program' > \"$HOME/started\"\n";
const std::string kOldProgram = "#!/bin/sh\necho 'the old program'\n";

std::vector<std::uint8_t> file_bytes(const fs::path& p) {
    const std::string s = test::read_file(p);
    return {s.begin(), s.end()};
}

// Packs the files of `tree` (paths relative to it, in that order) with tar;
// `flags` as tar takes them ("czf" for gzip).
std::vector<std::uint8_t> pack(const fs::path& tree, const std::vector<std::string>& members, const std::string& flags,
                               const fs::path& out) {
    // With -C the members are stored under the names given here, so "./quillvane" keeps its prefix
    // and "sub/quillvane" its folder. The letter f must come last in flags, because tar takes the
    // argument after it as the output file.
    std::vector<std::string> args = {"tar", "-C", tree.string(), "-" + flags, out.string()};
    args.insert(args.end(), members.begin(), members.end());
    if (test::run_program(args) != 0) throw std::runtime_error("tar failed");
    return file_bytes(out);
}

// Comparing the complete set of names also reveals a temporary file left behind, whatever it is
// called.
std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
    return out;
}

TEST(UpdateInstall, TheManifestKeyIsThisMachinesOwn) {
    // The expected key follows the processor the test is built for. On others, only the bundle
    // type is checked.
    const Settings s = build_settings();
#if defined(__x86_64__)
    EXPECT_EQ(s.target, "linux-x86_64");
#elif defined(__aarch64__)
    EXPECT_EQ(s.target, "linux-aarch64");
#endif
    EXPECT_EQ(s.bundle_type, "");
}

TEST(UpdateInstall, TakesTheArchivesExecutableOrSaysWhyNot) {
    TempDir dir("qv-install");
    const fs::path t = dir.path() / "tree";
    fs::create_directories(t / "sub");
    test::write_file(t / "quillvane", kNewProgram, 0755);
    test::write_file(t / "README", "read me", 0644);
    test::write_file(t / "sub" / "quillvane", kNewProgram, 0755);
    test::write_file(t / "text", "just words", 0755);
    fs::create_symlink("/bin/sh", t / "link");

    struct Case {
        const char* label;
        // A function rather than finished bytes: each archive is packed when its case runs, so a
        // case can alter the tree first. Such a case must put quillvane back afterwards, because
        // the later ones pack it again, all into the same output file.
        std::function<std::vector<std::uint8_t>()> archive;
        const char* error;  // "" when the program is found
    };
    const fs::path out = dir.path() / "a";
    const Case cases[] = {
        {"gzip tar", [&] { return pack(t, {"README", "quillvane"}, "czf", out); }, ""},
        {"plain tar", [&] { return pack(t, {"quillvane", "README"}, "cf", out); }, ""},
        {"./ prefix", [&] { return pack(t, {"./quillvane"}, "czf", out); }, ""},
        {"pax format",
         [&] {
             // Spelled out because pack has no place for the format option.
             std::vector<std::string> a = {"tar", "--format=pax", "-C", t.string(), "-czf", out.string(), "quillvane"};
             if (test::run_program(a) != 0) throw std::runtime_error("tar failed");
             return file_bytes(out);
         },
         ""},
        {"only in a sub-folder", [&] { return pack(t, {"sub/quillvane"}, "czf", out); }, "holds no quillvane"},
        {"a link by that name",
         [&] {
             fs::remove(t / "quillvane");
             // The name is right and the link leads to a real program, but tar stores the link
             // itself, which must not be installed.
             fs::create_symlink("/bin/sh", t / "quillvane");
             auto a = pack(t, {"quillvane"}, "czf", out);
             fs::remove(t / "quillvane");
             test::write_file(t / "quillvane", kNewProgram, 0755);
             return a;
         },
         "is not a regular file"},
        {"not a program",
         [&] {
             // The text file has mode 0755 as well, so the refusal has to come from its contents
             // and not from a missing execute bit.
             fs::copy_file(t / "text", t / "quillvane", fs::copy_options::overwrite_existing);
             auto a = pack(t, {"quillvane"}, "czf", out);
             test::write_file(t / "quillvane", kNewProgram, 0755);
             return a;
         },
         "is not a program"},
        {"not a tar file", [] { return std::vector<std::uint8_t>(2048, 'x'); }, "not a tar file"},
        {"a cut gzip stream",
         [&] {
             auto a = pack(t, {"quillvane"}, "czf", out);
             // Half of the compressed bytes still begin like a gzip file, so the fault shows only
             // when the stream ends too early.
             a.resize(a.size() / 2);
             return a;
         },
         "not a complete gzip stream"},
    };
    for (const auto& c : cases) {
        std::string error;
        auto got = executable_from_archive(c.archive(), &error);
        // An empty error text marks the cases that must succeed; the others must return nothing
        // and give a reason containing the expected words.
        if (*c.error == '\0') {
            ASSERT_TRUE(got) << c.label << ": " << error;
            EXPECT_EQ(std::string(got->begin(), got->end()), kNewProgram) << c.label;
        } else {
            EXPECT_FALSE(got) << c.label;
            EXPECT_NE(error.find(c.error), std::string::npos) << c.label << ": " << error;
        }
    }
}

TEST(UpdateInstall, ReplacesTheProgramInItsFolderKeepingItsMode) {
    TempDir dir("qv-install");
    const fs::path t = dir.path() / "tree";
    fs::create_directories(t);
    test::write_file(t / "quillvane", kNewProgram, 0700);
    const auto archive = pack(t, {"quillvane"}, "czf", dir.path() / "a.tar.gz");

    const fs::path bin = dir.path() / "bin";
    fs::create_directories(bin);
    // The installed file has mode 0751 and the one in the archive 0700. The result must be 0751,
    // so the mode comes from the file being replaced, while the contents come from the archive.
    test::write_file(bin / "quillvane", kOldProgram, 0751);
    const auto r = install_executable(bin / "quillvane", archive);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(test::read_file(bin / "quillvane"), kNewProgram);
    EXPECT_EQ(fs::status(bin / "quillvane").permissions(), static_cast<fs::perms>(0751));
    // No temporary file is left beside it.
    EXPECT_EQ(names_in(bin), std::set<std::string>{"quillvane"});

    // An archive without the program changes nothing.
    test::write_file(t / "other", "x");
    // The program installed above must survive this refusal, with nothing added beside it.
    const auto wrong = pack(t, {"other"}, "czf", dir.path() / "b.tar.gz");
    const auto refused = install_executable(bin / "quillvane", wrong);
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(test::read_file(bin / "quillvane"), kNewProgram);
    EXPECT_EQ(names_in(bin), std::set<std::string>{"quillvane"});
}

// A folder the program cannot write: read-only for a user, a read-only
// mount for root (whom permissions do not stop).
class ReadOnlyFolder {
public:
    explicit ReadOnlyFolder(const fs::path& dir) : dir_(dir) {
        if (::geteuid() != 0) {
            ok_ = ::chmod(dir.c_str(), 0555) == 0;
            return;
        }
        // Root needs two steps: the folder is first bound onto itself, and then that mount is made
        // read-only, because Linux does not apply the read-only flag in the first bind call. The
        // first result is kept apart so that the destructor unmounts even if the second step
        // failed.
        mounted_ = ::mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr) == 0;
        ok_ = mounted_ &&
              ::mount(nullptr, dir.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    }
    // Undoes the lock so that the temporary folder can be removed. Where it is used, ro is
    // declared after dir and is therefore destroyed before it.
    ~ReadOnlyFolder() {
        if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
        if (::geteuid() != 0) ::chmod(dir_.c_str(), 0755);
    }
    bool ok() const { return ok_; }

private:
    fs::path dir_;
    bool mounted_ = false;
    bool ok_ = false;
};

TEST(UpdateInstall, AFolderThatCannotBeWrittenSaysSoAndChangesNothing) {
    TempDir dir("qv-install");
    const fs::path t = dir.path() / "tree";
    fs::create_directories(t);
    test::write_file(t / "quillvane", kNewProgram, 0755);
    const auto archive = pack(t, {"quillvane"}, "czf", dir.path() / "a.tar.gz");
    const fs::path bin = dir.path() / "bin";
    fs::create_directories(bin);
    test::write_file(bin / "quillvane", kOldProgram, 0755);

    // Made only after the old program is written, since nothing can be added to the folder from
    // here on.
    ReadOnlyFolder ro(bin);
    // Mounting can be refused even to root, for example in a container, and then the test is
    // skipped rather than failed.
    if (!ro.ok()) GTEST_SKIP() << "this machine gives no read-only folder";
    const auto r = install_executable(bin / "quillvane", archive);
    EXPECT_FALSE(r.ok);
    // The message must name the folder, so the user learns which place needs write access.
    EXPECT_NE(r.error.find("the folder " + bin.string() + " cannot be written"), std::string::npos) << r.error;
    EXPECT_EQ(test::read_file(bin / "quillvane"), kOldProgram);
    EXPECT_EQ(names_in(bin), std::set<std::string>{"quillvane"});
}

}  // namespace
}  // namespace qv::updater
