/*
 * Turns the bytes of a downloaded update into a replaced program on disk. executable_from_archive
 * unpacks gzip input, then walks the tar headers block by block and copies out one entry's body.
 * install_executable does that extraction first, so a bad archive fails before the folder is
 * touched, then writes, flushes, reads back and renames a temporary file. platform_installer binds
 * this to the program path read when it is called. Parsing errors go through the error pointer and
 * end up in InstallResult.
 */
#include "updater/installer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "core/fd.h"
#include "core/files.h"

namespace qv::updater {
namespace {

constexpr std::size_t kBlock = 512;

bool is_gzip(std::span<const std::uint8_t> b) { return b.size() >= 2 && b[0] == 0x1f && b[1] == 0x8b; }

// The whole of a gzip stream (several members are read one after another),
// at most `cap` bytes of it.
std::optional<std::vector<std::uint8_t>> gunzip(std::span<const std::uint8_t> in, std::uint64_t cap,
                                                std::string* error) {
    z_stream z{};
    // Adding 16 to the window bits makes zlib expect a gzip header and trailer, so the trailer's
    // checksum and length are verified too.
    if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) {
        *error = "the archive cannot be unpacked (zlib)";
        return std::nullopt;
    }
    std::vector<std::uint8_t> out;
    std::uint8_t chunk[1 << 16];
    z.next_in = const_cast<Bytef*>(in.data());
    std::size_t left = in.size();
    int rc = Z_OK;
    for (;;) {
        if (z.avail_in == 0 && left > 0) {
            const auto take = static_cast<uInt>(std::min<std::size_t>(left, 1u << 30));
            z.avail_in = take;
            left -= take;
        }
        z.next_out = chunk;
        z.avail_out = sizeof chunk;
        rc = inflate(&z, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END) break;
        const std::size_t got = sizeof chunk - z.avail_out;
        if (out.size() + got > cap) {
            inflateEnd(&z);
            *error = "the archive unpacks to more than " + std::to_string(cap >> 20) + " MiB";
            return std::nullopt;
        }
        out.insert(out.end(), chunk, chunk + got);
        if (rc == Z_STREAM_END) {
            // Bytes after a finished member must form another member; other trailing data makes a
            // later inflate fail, and the archive is rejected.
            if (z.avail_in == 0 && left == 0) break;
            // A further member follows (as `cat a.gz b.gz` makes).
            if (inflateReset(&z) != Z_OK) break;
            continue;
        }
        if (got == 0 && z.avail_in == 0 && left == 0) {
            rc = Z_BUF_ERROR;  // the stream ends early
            break;
        }
    }
    inflateEnd(&z);
    if (rc != Z_STREAM_END) {
        *error = "the archive is not a complete gzip stream";
        return std::nullopt;
    }
    return out;
}

std::string field(const std::uint8_t* p, std::size_t n) {
    std::size_t len = 0;
    while (len < n && p[len] != 0) ++len;
    return std::string(reinterpret_cast<const char*>(p), len);
}

// A header's number field of `n` bytes: octal text ended by NUL or space, or
// base-256 when its first byte has the high bit set.
std::optional<std::uint64_t> number_field(const std::uint8_t* p, int n) {
    std::uint64_t v = 0;
    if (p[0] & 0x80) {
        if (p[0] != 0x80) return std::nullopt;  // negative or too large
        for (int i = 1; i < n; ++i) {
            // The top byte must be empty before the shift, or the value would lose its high bits.
            if (v >> 56) return std::nullopt;
            v = (v << 8) | p[i];
        }
        return v;
    }
    // Spaces may lead, and only spaces or NULs may follow the digits. The text "00000001750" gives
    // 512 + 448 + 40 = 1000; a field without any digit is refused instead of read as zero.
    int i = 0;
    while (i < n && p[i] == ' ') ++i;
    bool any = false;
    for (; i < n && p[i] >= '0' && p[i] <= '7'; ++i) {
        if (v >> 60) return std::nullopt;
        v = v * 8 + static_cast<std::uint64_t>(p[i] - '0');
        any = true;
    }
    for (; i < n; ++i)
        if (p[i] != ' ' && p[i] != 0) return std::nullopt;
    if (!any) return std::nullopt;
    return v;
}

// The sum runs over the header's 512 bytes with the checksum's own eight bytes taken as spaces,
// since the value cannot include itself. Those spaces alone add 8 * 32 = 256.
bool checksum_holds(const std::uint8_t* h) {
    auto stored = number_field(h + 148, 8);
    if (!stored) return false;
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < kBlock; ++i) sum += (i >= 148 && i < 156) ? ' ' : h[i];
    return sum == *stored;
}

// The "path" record of a pax extended header, when it has one.
std::optional<std::string> pax_path(std::string_view records) {
    // A record is a length, a space, key=value and a line feed, and the length counts all of that,
    // its own digits included. For "18 path=quillvane" space is 2, so the record is the 18 - 2 - 2
    // = 14 characters from offset 3.
    while (!records.empty()) {
        const auto space = records.find(' ');
        if (space == std::string_view::npos) return std::nullopt;
        std::size_t len = 0;
        for (char c : records.substr(0, space)) {
            // Stopping once len exceeds the remaining size keeps a long run of digits from
            // overflowing it.
            if (c < '0' || c > '9' || len > records.size()) return std::nullopt;
            len = len * 10 + static_cast<std::size_t>(c - '0');
        }
        // Too small a length would make the subtraction below wrap around; too large a one would
        // move past the end of the records.
        if (len <= space + 1 || len > records.size()) return std::nullopt;
        std::string_view record = records.substr(space + 1, len - space - 2);  // without the line feed
        if (record.starts_with("path=")) return std::string(record.substr(5));
        records.remove_prefix(len);
    }
    return std::nullopt;
}

std::string strip_dot_slash(std::string name) {
    while (name.starts_with("./")) name.erase(0, 2);
    return name;
}

bool runnable_format(std::span<const std::uint8_t> b) {
    static constexpr std::uint8_t elf[] = {0x7f, 'E', 'L', 'F'};
    if (b.size() >= 4 && std::equal(elf, elf + 4, b.begin())) return true;
    return b.size() >= 2 && b[0] == '#' && b[1] == '!';
}

std::string errno_text(int e) { return std::strerror(e); }

}  // namespace

std::optional<std::vector<std::uint8_t>> executable_from_archive(std::span<const std::uint8_t> archive,
                                                                 std::string* error) {
    std::vector<std::uint8_t> unpacked;
    std::span<const std::uint8_t> tar = archive;
    if (is_gzip(archive)) {
        auto out = gunzip(archive, kMaxUnpackedBytes, error);
        if (!out) return std::nullopt;
        unpacked = std::move(*out);
        tar = unpacked;
    }
    std::optional<std::vector<std::uint8_t>> found;
    std::optional<std::string> long_name;
    std::size_t at = 0;
    while (at + kBlock <= tar.size()) {
        const std::uint8_t* h = tar.data() + at;
        // This test must precede the checksum: a zero block has no digits in its checksum field
        // and would be rejected as a broken header.
        if (std::all_of(h, h + kBlock, [](std::uint8_t c) { return c == 0; })) break;  // the end blocks
        if (!checksum_holds(h)) {
            *error = "the archive is not a tar file (a header's checksum does not hold)";
            return std::nullopt;
        }
        const auto size = number_field(h + 124, 12);
        if (!size) {
            *error = "the archive has an entry of unreadable size";
            return std::nullopt;
        }
        const std::size_t data = at + kBlock;
        // The loop condition keeps data within tar.size(), so this subtraction cannot wrap,
        // whereas adding a huge size to data could.
        if (*size > tar.size() - data) {
            *error = "the archive ends inside an entry";
            return std::nullopt;
        }
        const char type = static_cast<char>(h[156]);
        std::string name = field(h, 100);
        if (field(h + 257, 5) == "ustar") {
            const std::string prefix = field(h + 345, 155);
            if (!prefix.empty()) name = prefix + "/" + name;
        }
        // A long name belongs to the one entry after it, so it is cleared as it is used. It
        // replaces the short name and the ustar prefix.
        if (long_name) name = *std::exchange(long_name, std::nullopt);
        const auto body = tar.subspan(data, static_cast<std::size_t>(*size));
        if (type == 'L') {
            long_name = field(body.data(), body.size());
        } else if (type == 'x') {
            long_name = pax_path(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
        } else if (strip_dot_slash(name) == kArchiveExecutable) {
            // Old tar writers mark a regular file with NUL instead of '0'.
            if (type != '0' && type != '\0') {
                *error = std::string("the archive's ") + kArchiveExecutable + " is not a regular file";
                return std::nullopt;
            }
            // The walk continues after a match so that a second entry of this name is an error,
            // not a silent choice between two programs.
            if (found) {
                *error = std::string("the archive holds ") + kArchiveExecutable + " twice";
                return std::nullopt;
            }
            found.emplace(body.begin(), body.end());
        }
        // Bodies are padded to whole blocks: a size of 1000 gives (1000 + 511) / 512 = 2 blocks,
        // so the next header lies 1024 bytes after data.
        at = data + ((static_cast<std::size_t>(*size) + kBlock - 1) / kBlock) * kBlock;
    }
    if (!found) {
        *error = std::string("the archive holds no ") + kArchiveExecutable;
        return std::nullopt;
    }
    if (!runnable_format(*found)) {
        *error = std::string("the archive's ") + kArchiveExecutable + " is not a program";
        return std::nullopt;
    }
    return found;
}

InstallResult install_executable(const std::filesystem::path& exe, std::span<const std::uint8_t> archive) {
    InstallResult r;
    std::string error;
    auto program = executable_from_archive(archive, &error);
    if (!program) {
        r.error = error;
        return r;
    }
    struct stat old{};
    // lstat does not follow links, so a symbolic link at exe is refused instead of being replaced
    // by a file.
    if (::lstat(exe.c_str(), &old) != 0 || !S_ISREG(old.st_mode)) {
        r.error = "the running program " + exe.string() + " is not a regular file";
        return r;
    }
    const std::filesystem::path dir = exe.parent_path();
    // A private name beside the program: created exclusively, mode 0600
    // until it is complete.
    std::string tmp = (dir / ("." + exe.filename().string() + ".update-XXXXXX")).string();
    // mkostemp writes the chosen letters back into tmp, so the later steps use the real name.
    // Sharing the folder keeps both names on one file system, which rename needs.
    core::UniqueFd fd(::mkostemp(tmp.data(), O_CLOEXEC));
    if (!fd) {
        const int e = errno;
        r.error = "cannot install the update: the folder " + dir.string() + " cannot be written (" + errno_text(e) +
                  "); update quillvane the way it was installed";
        return r;
    }
    auto fail = [&](const std::string& why) {
        ::unlink(tmp.c_str());
        r.error = "cannot install the update: " + why;
        return r;
    };
    const std::string_view text(reinterpret_cast<const char*>(program->data()), program->size());
    if (!files::write_all(fd.get(), text)) return fail("writing " + tmp + " failed (" + errno_text(errno) + ")");
    // The mask drops the file type bits, so 0100755 becomes 0755. The flush precedes the rename so
    // that a crash does not leave the program's name on data that never reached the disk.
    if (::fchmod(fd.get(), old.st_mode & 07777) != 0 || ::fsync(fd.get()) != 0)
        return fail("finishing " + tmp + " failed (" + errno_text(errno) + ")");
    fd.reset();

    // What is on disk is what was verified.
    auto back = files::read_file(tmp);
    if (back.state != files::ReadState::ok || back.bytes != text) return fail("the written program reads back differently");
    if (::access(tmp.c_str(), X_OK) != 0) return fail("the written program cannot be run (" + errno_text(errno) + ")");

    // The switch is one step: exe names either the old file or the complete new one, and the
    // running process keeps using the old file.
    if (::rename(tmp.c_str(), exe.c_str()) != 0) return fail("replacing " + exe.string() + " failed (" + errno_text(errno) + ")");
    // Flushes the folder entry so that the rename itself lasts; a failure is not reported, as the
    // program is already replaced.
    if (core::UniqueFd d(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); d) ::fsync(d.get());
    r.ok = true;
    return r;
}

std::optional<std::filesystem::path> running_executable() {
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || p.empty()) return std::nullopt;
    return p;
}

Installer platform_installer() {
    // Captured once, because after a replacement the kernel's link shows the old path with "
    // (deleted)" appended, which a second install could not use.
    const auto exe = running_executable();
    return [exe](const UpdateRecord&, const std::vector<std::uint8_t>& bytes) {
        if (!exe) return InstallResult{false, "cannot install the update: the running program's file is unknown"};
        return install_executable(*exe, bytes);
    };
}

}  // namespace qv::updater
