#include "seats/create.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "core/data_dir.h"
#include "core/files.h"
#include "core/guarded.h"
#include "core/process.h"
#include "core/text.h"
#include "core/utf8.h"
#include "core/front_matter.h"
#include "shared/seat_layout.h"
#include "seats/templates.h"
#include "seats/text.h"

namespace qv::seats {
namespace fs = std::filesystem;

namespace {

constexpr int kMaxSeatNumber = 999;

bool write_file(const fs::path& p, std::string_view bytes) { return files::write_atomic(p, bytes); }

// Why a finished step did not succeed, in plain words.
std::string failure_cause(const process::RunResult& r) {
    if (!r.started) return "it could not start: " + process::error_text(r.start_error);
    if (r.timed_out) return "it ran too long and was stopped";
    if (r.signaled && r.code) return "a signal ended it (status " + std::to_string(*r.code) + ")";
    if (r.code) return "it exited with status " + std::to_string(*r.code);
    return "its end is unknown";
}

// Output is captured by the runner and dropped here; a step that cannot
// start, fails or runs out of time is logged with its cause and does not
// stop the next one (the seat's files are there all the same).
void run_git(const fs::path& seat, std::vector<std::string> args, std::chrono::milliseconds limit) {
    process::Command cmd;
    cmd.argv = std::move(args);
    cmd.folder = seat.string();
    cmd.time_limit = limit;
    cmd.max_output = 64u << 10;
    const auto result = process::run(cmd);
    if (result.succeeded()) return;
    const std::string step = cmd.argv.size() > 1 ? "git " + cmd.argv[1] : std::string("git");
    std::fprintf(stderr, "quillvane: staff-agent-create: %s in %s failed: %s\n", step.c_str(), cmd.folder.c_str(),
                 failure_cause(result).c_str());
}

// Makes the staff root with its parents; the data folder stays private.
bool make_staff_root(const fs::path& root) {
    files::make_private_dir(root.parent_path());
    std::error_code ec;
    fs::create_directories(root, ec);
    return fs::is_directory(root, ec);
}

// A control character (C0, DEL, C1) or a Unicode line or paragraph
// separator: any of them would start a new front-matter line or otherwise
// change what the persona file says.
bool has_line_break_or_control(std::string_view s) {
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x20 || c == 0x7f) return true;
        if (c == 0xc2 && i + 1 < s.size()) {
            const auto d = static_cast<unsigned char>(s[i + 1]);
            if (d >= 0x80 && d <= 0x9f) return true;
        }
        if (c == 0xe2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80) {
            const auto d = static_cast<unsigned char>(s[i + 2]);
            if (d == 0xa8 || d == 0xa9) return true;
        }
    }
    return false;
}

}  // namespace

Created create_staff_agent(std::chrono::milliseconds git_limit) {
    auto fail = [](std::string reason) { return Created{std::nullopt, std::move(reason)}; };
    const auto root = shared::staff_root();
    if (!root) return fail("there is no home folder to keep seats in");
    if (!make_staff_root(*root)) return fail("the staff folder could not be made");

    fs::path seat;
    int last_error = 0;
    for (int n = 1; n <= kMaxSeatNumber; ++n) {
        fs::path candidate = *root / ("agent-" + std::to_string(n));
        // One folder, not its parents: creation fails for a name that is
        // taken, so two creations at once never share a seat.
        if (::mkdir(candidate.c_str(), 0755) == 0) {
            seat = std::move(candidate);
            break;
        }
        last_error = errno;
    }
    if (seat.empty()) {
        return fail(last_error == EEXIST ? "all " + std::to_string(kMaxSeatNumber) + " seat names are taken"
                                         : "no seat folder could be made: " + process::error_text(last_error));
    }

    const fs::path character = seat / "character.md";
    if (!write_file(character, templates::midwife)) return fail("the new seat's character.md could not be written");
    write_file(seat / "MEMORY.md", templates::memory);
    write_file(seat / "mechanics.md", templates::mechanics);
    write_file(seat / ".gitignore", templates::gitignore);
    write_file(seat / ".update_version", "4");
    std::error_code ec;
    fs::create_symlink("character.md", seat / "AGENTS.md", ec);
    fs::create_symlink("character.md", seat / "CLAUDE.md", ec);

    run_git(seat, {"git", "init", "-q"}, git_limit);
    run_git(seat, {"git", "add", "-A"}, git_limit);
    run_git(seat, {"git", "commit", "-qm", "Birth: midwife scaffold"}, git_limit);

    const auto meta = core::read_meta(character);
    if (!meta) return fail("the new seat's character.md could not be read back");

    auto item = core::capability("", "agent", meta->name, meta->description, "Staff", character, "markdown");
    item.dir = core::path_text(seat);
    item.character_body = shared::strip_staff_frontmatter(templates::midwife);
    item.face = meta->face;
    item.born = meta->name != "Unnamed";
    item.created_ms = shared::birth_ms(seat);
    item.avatar = false;
    return Created{std::move(item), {}};
}

std::optional<std::string> set_seat_name(std::string_view dir, std::string_view name) {
    const std::string_view trimmed = core::trim(name);
    if (trimmed.empty()) return std::string("name cannot be empty");
    if (has_line_break_or_control(trimmed)) return std::string("name cannot contain a line break or control character");

    const auto check = shared::check_seat(dir);
    if (!check.seat) return "not a staff seat: " + check.reason;
    const fs::path& seat = *check.seat;

    // The seat's agent owns the folder: character.md is read and replaced
    // only as a regular file of the seat itself, never through a link.
    auto read = guarded::read_in(seat, "character.md", guarded::kTextFileCap);
    if (!read.ok()) return read.reason;
    if (!utf8::valid(read.bytes)) return std::string("character.md is not UTF-8 text");
    const std::string& text = read.bytes;

    std::vector<std::string_view> lines = core::lines_of(text);
    if (lines.size() < 2 || core::trim(lines[0]) != "---") return std::string("character.md has no frontmatter block");
    std::size_t close = 0;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        if (core::trim(lines[i]) == "---") {
            close = i;
            break;
        }
    }
    if (close == 0) return std::string("character.md has no frontmatter block");

    const std::string name_line = "name: " + std::string(trimmed);
    bool replaced = false;
    for (std::size_t i = 1; i < close; ++i) {
        if (lines[i].substr(0, 5) == "name:") {
            lines[i] = name_line;
            replaced = true;
            break;
        }
    }
    if (!replaced) lines.insert(lines.begin() + 1, name_line);

    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) out += '\n';
        out += lines[i];
    }
    if (!text.empty() && text.back() == '\n') out += '\n';

    if (auto w = guarded::write_in(seat, "character.md", out); !w.ok) return w.reason;
    return std::nullopt;
}

}  // namespace qv::seats
