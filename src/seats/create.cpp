#include "seats/create.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <vector>

#include "core/data_dir.h"
#include "core/files.h"
#include "core/process.h"
#include "core/utf8.h"
#include "core/front_matter.h"
#include "seats/layout.h"
#include "seats/templates.h"
#include "seats/text.h"

namespace qv::seats {
namespace fs = std::filesystem;

namespace {

constexpr int kMaxSeatNumber = 999;

bool write_file(const fs::path& p, std::string_view bytes) { return files::write_atomic(p, bytes); }

// Output is captured by the runner and dropped here; a step that cannot
// start, fails or runs out of time does not stop the next one.
void run_git(const fs::path& seat, std::vector<std::string> args, std::chrono::milliseconds limit) {
    process::Command cmd;
    cmd.argv = std::move(args);
    cmd.folder = seat.string();
    cmd.time_limit = limit;
    cmd.max_output = 64u << 10;
    (void)process::run(cmd);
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

// The file's bytes, or the system's text for why they could not be read.
struct TextRead {
    std::optional<std::string> text;
    std::string error;
};

TextRead read_text_with_error(const fs::path& path) {
    TextRead r;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        r.error = process::error_text(errno);
        return r;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        r.error = process::error_text(errno);
        ::close(fd);
        return r;
    }
    if (S_ISDIR(st.st_mode)) {
        r.error = process::error_text(EISDIR);
        ::close(fd);
        return r;
    }
    if (!S_ISREG(st.st_mode)) {
        r.error = process::error_text(EINVAL);
        ::close(fd);
        return r;
    }
    std::string bytes;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            r.error = process::error_text(errno);
            ::close(fd);
            return r;
        }
        if (n == 0) break;
        bytes.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (!utf8::valid(bytes)) {
        r.error = "stream did not contain valid UTF-8";
        return r;
    }
    r.text = std::move(bytes);
    return r;
}

}  // namespace

std::optional<core::Capability> create_staff_agent(std::chrono::milliseconds git_limit) {
    const auto root = staff_root();
    if (!root) return std::nullopt;
    if (!make_staff_root(*root)) return std::nullopt;

    fs::path seat;
    for (int n = 1; n <= kMaxSeatNumber; ++n) {
        fs::path candidate = *root / ("agent-" + std::to_string(n));
        // One folder, not its parents: creation fails for a name that is
        // taken, so two creations at once never share a seat.
        if (::mkdir(candidate.c_str(), 0755) == 0) {
            seat = std::move(candidate);
            break;
        }
    }
    if (seat.empty()) return std::nullopt;

    const fs::path character = seat / "character.md";
    if (!write_file(character, templates::midwife)) return std::nullopt;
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
    if (!meta) return std::nullopt;

    auto item = core::capability("", "agent", meta->name, meta->description, "Staff", character, "markdown");
    item.dir = core::path_text(seat);
    item.character_body = strip_staff_frontmatter(templates::midwife);
    item.face = meta->face;
    item.born = meta->name != "Unnamed";
    item.created_ms = birth_ms(seat);
    item.avatar = false;
    return item;
}

std::optional<std::string> set_seat_name(std::string_view dir, std::string_view name) {
    const std::string_view trimmed = core::trim(name);
    if (trimmed.empty()) return std::string("name cannot be empty");
    if (has_line_break_or_control(trimmed)) return std::string("name cannot contain a line break or control character");

    const auto seat = seat_root_dir(dir);
    if (!seat) return "not a staff seat folder: " + utf8::lossy(dir);

    const fs::path character = *seat / "character.md";
    auto read = read_text_with_error(character);
    if (!read.text) return read.error;
    const std::string& text = *read.text;

    std::vector<std::string_view> lines = lines_of(text);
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

    errno = 0;
    if (!files::write_atomic(character, out)) {
        const int err = errno;
        return err ? process::error_text(err) : std::string("could not write character.md");
    }
    return std::nullopt;
}

}  // namespace qv::seats
