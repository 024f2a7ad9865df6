/*
 * Reads a seat's app page and portrait for display and stores a new portrait. A page's path is
 * resolved through its links, checked against the canonical staff root and read through the
 * guarded reader, and then its local scripts and style sheets are folded into the HTML. Portraits
 * pass the seat check and travel as Base64 in both directions. The load and save functions carry
 * the reason for a failure, which the seat functions named read and write drop.
 */
#include "seats/apps.h"

#include <sodium.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/data_dir.h"
#include "core/files.h"
#include "core/guarded.h"
#include "core/process.h"
#include "core/utf8.h"
#include "core/capability.h"
#include "core/front_matter.h"
#include "shared/seat_layout.h"

namespace qv::seats {
namespace fs = std::filesystem;

namespace {

// substr clamps to the length of s, so a text shorter than the prefix compares unequal.
bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// Resolving needs the path to exist, so nothing here also means that the file or folder is
// missing.
std::optional<fs::path> canonical_of(const fs::path& p) {
    std::error_code ec;
    fs::path c = fs::canonical(p, ec);
    if (ec) return std::nullopt;
    return c;
}

}  // namespace

std::vector<SeatApp> scan_seat_apps(std::string_view dir) {
    std::vector<SeatApp> apps;
    const auto seat = shared::seat_root_dir(dir);
    if (!seat) return apps;
    const fs::path index = *seat / "app" / "index.html";
    std::error_code ec;
    // The error_code form answers false for a missing app folder instead of throwing.
    if (fs::is_regular_file(index, ec)) apps.push_back({"App", core::path_text(index)});
    return apps;
}

SeatAppContent load_seat_app_content(std::string_view path) {
    SeatAppContent out;
    const auto root = shared::staff_root();
    if (!root) {
        out.error = "there is no home folder, so there are no seats";
        return out;
    }
    // The root is resolved as well because the file will be: with a link on the way to the staff
    // folder, the two would otherwise not share a prefix.
    const auto canon_root = canonical_of(*root);
    if (!canon_root) {
        out.error = "the staff folder does not exist";
        return out;
    }
    // A relative path would depend on the process's working folder, and a NUL would end the path
    // early in system calls.
    if (path.empty() || path.find('\0') != std::string_view::npos || !fs::path(std::string(path)).is_absolute()) {
        out.error = "the app's path is not valid";
        return out;
    }
    const auto file = canonical_of(fs::path(std::string(path)));
    if (!file) {
        out.error = "the app's index.html is missing";
        return out;
    }
    // Tested on the resolved path, so a link below the root is judged by where it leads.
    if (!shared::path_within(*file, *canon_root)) {
        out.error = "the app lies outside the staff folder";
        return out;
    }
    if (file->filename() != "index.html" || file->parent_path().filename() != "app") {
        out.error = "only an app/index.html is served";
        return out;
    }
    auto read = guarded::read(*file, guarded::kAssetCap, *canon_root);
    if (!read.ok()) {
        out.error = read.reason;
        return out;
    }
    if (!utf8::valid(read.bytes)) {
        out.error = "the app's index.html is not UTF-8 text";
        return out;
    }
    // The error is written only when no HTML comes back, so html and error are not both set.
    out.html = inline_local_assets(read.bytes, file->parent_path(), kInlineTotalCap, &out.error);
    return out;
}

std::optional<std::string> read_seat_app_content(std::string_view path) { return load_seat_app_content(path).html; }

std::optional<std::string_view> tag_attr(std::string_view tag, std::string_view name) {
    // The quote is part of the needle: for src in <script src="a.js"> it is src=" and the value
    // a.js runs to the next quote. Single quotes or spaces around "=" do not match. The result is
    // a view into tag.
    const std::string needle = std::string(name) + "=\"";
    const std::size_t at = tag.find(needle);
    if (at == std::string_view::npos) return std::nullopt;
    const std::size_t start = at + needle.size();
    const std::size_t end = tag.find('"', start);
    if (end == std::string_view::npos) return std::nullopt;
    return tag.substr(start, end - start);
}

std::optional<std::string> read_local_asset(const fs::path& app_folder, std::string_view ref) {
    // ".." is refused anywhere in the reference, even inside a file name such as a..b.js.
    if (ref.empty() || ref.find("://") != std::string_view::npos || starts_with(ref, "//") ||
        starts_with(ref, "data:") || ref.find("..") != std::string_view::npos ||
        ref.find('\0') != std::string_view::npos)
        return std::nullopt;
    // A regular file only, capped, whose real place is inside the app folder:
    // a link out of it, to a device or to a pipe is refused.
    auto read = guarded::read(app_folder / fs::path(std::string(ref)), guarded::kAssetCap, app_folder);
    if (!read.ok() || !utf8::valid(read.bytes)) return std::nullopt;
    return std::move(read.bytes);
}

std::optional<std::string> inline_local_assets(std::string_view html, const fs::path& app_folder, std::size_t total_cap,
                                               std::string* why) {
    constexpr std::string_view kScriptClose = "</script>";
    // One asset may be named many times; the whole page is held to a cap so
    // that folding it in never grows without bound.
    auto too_large = [&]() -> std::optional<std::string> {
        if (why)
            *why = "the app with its scripts and style sheets comes to more than " + guarded::size_words(total_cap);
        return std::nullopt;
    };
    if (html.size() > total_cap) return too_large();
    std::string out;
    out.reserve(html.size());
    std::size_t pos = 0;
    // At the top of each round, out holds the finished output for everything before pos.
    while (pos < html.size()) {
        const std::size_t lt = html.find('<', pos);
        if (lt == std::string_view::npos) break;
        out.append(html.substr(pos, lt - pos));
        const std::size_t gt = html.find('>', lt);
        if (gt == std::string_view::npos) {
            // No ">" anywhere later: no later "<" opens a tag either.
            pos = lt;
            break;
        }
        const std::string_view tag = html.substr(lt, gt - lt + 1);
        // The match is case-sensitive, and a tag ends at the first ">" after its "<".
        if (tag.size() >= 7 && starts_with(tag, "<script")) {
            if (auto src = tag_attr(tag, "src")) {
                const std::size_t close = html.find(kScriptClose, gt + 1);
                // Folded only when nothing but white space stands between the tags, so a script
                // element with text of its own is copied as it is.
                if (close != std::string_view::npos && core::trim(html.substr(gt + 1, close - gt - 1)).empty()) {
                    if (auto text = read_local_asset(app_folder, *src)) {
                        // An upper bound for the page if nothing more is folded in: with 40 bytes
                        // written, a 30-byte asset and 35 bytes left, a cap of 100 is passed. The
                        // bytes left still include the tag being replaced, which is longer than
                        // the bare tags put in its place.
                        if (out.size() + text->size() + (html.size() - pos) > total_cap) return too_large();
                        out += "<script>";
                        out += *text;
                        out += "</script>";
                        pos = close + kScriptClose.size();
                        continue;
                    }
                }
            }
        } else if (tag.size() >= 5 && starts_with(tag, "<link") && tag_attr(tag, "rel") == std::string_view("stylesheet")) {
            if (auto href = tag_attr(tag, "href")) {
                if (auto text = read_local_asset(app_folder, *href)) {
                    if (out.size() + text->size() + (html.size() - pos) > total_cap) return too_large();
                    out += "<style>";
                    out += *text;
                    out += "</style>";
                    pos = gt + 1;
                    continue;
                }
            }
        }
        // Reached when nothing was folded in. Only the "<" is copied and the search resumes right
        // behind it; the rest of the tag follows with the next stretch of text or with the tail
        // after the loop.
        out += '<';
        pos = lt + 1;
    }
    if (pos < html.size()) out.append(html.substr(pos));
    return out;
}

std::string base64_encode(std::string_view bytes) {
    // The length includes a terminating NUL: 3 bytes need 4 characters, so len is 5 and the string
    // is cut to 4 at the end.
    const std::size_t len = sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    std::string out(len, '\0');
    sodium_bin2base64(out.data(), len, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(len - 1);  // the terminating NUL
    return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
    // Room for the largest possible result, and never empty: 8 characters decode to at most 6
    // bytes and get 9.
    std::string out(text.size() / 4 * 3 + 3, '\0');
    std::size_t len = 0;
    const char* end = nullptr;
    // No characters to ignore, so white space and line breaks fail.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                          &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0)
        return std::nullopt;
    // Given an end pointer, the decoder reports where it stopped instead of failing on what
    // follows, so "QUJD!" would otherwise pass as "QUJD".
    if (end != text.data() + text.size()) return std::nullopt;
    out.resize(len);
    return out;
}

SeatAvatar load_seat_avatar(std::string_view dir) {
    SeatAvatar out;
    const auto check = shared::check_seat(dir);
    if (!check.seat) {
        out.error = check.reason;
        return out;
    }
    // The portrait is the seat's own regular file: not a link, not a pipe,
    // not larger than an asset may be.
    auto read = guarded::read_in(*check.seat, "avatar.png", guarded::kAssetCap);
    if (!read.ok()) {
        out.error = read.reason;
        out.missing = read.missing();
        return out;
    }
    out.base64 = base64_encode(read.bytes);
    return out;
}

std::optional<std::string> read_seat_avatar(std::string_view dir) { return load_seat_avatar(dir).base64; }

std::string save_seat_avatar(std::string_view dir, std::string_view base64) {
    const auto check = shared::check_seat(dir);
    if (!check.seat) return check.reason;
    const auto bytes = base64_decode(base64);
    if (!bytes) return "the portrait is not valid Base64";
    // The same cap load_seat_avatar reads with, so a portrait is not stored that would be too
    // large to load.
    if (bytes->size() > guarded::kAssetCap) return "the portrait is larger than " + guarded::size_words(guarded::kAssetCap);

    const fs::path& seat = *check.seat;
    const fs::path target = seat / "avatar.png";
    // The file is written in a private folder of its own and renamed over
    // avatar.png, so a link of that name is replaced, not followed, and the
    // old portrait stays whole until the new one is complete.
    mode_t mode = 0644;
    struct stat st {};
    // lstat looks at the name itself, so the permissions of a link's target are not taken over;
    // only a regular file passes its mode on to the new portrait.
    if (::lstat(target.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return "avatar.png is a folder";
        if (S_ISREG(st.st_mode)) mode = st.st_mode & 07777;
    }
    // The folder lies inside the seat so that the rename stays on one file system. mkdtemp writes
    // the final name into tmpl.
    std::string tmpl = (seat / ".avatar.png.qv-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) return "the portrait could not be written: " + process::error_text(errno);
    const fs::path staging = fs::path(tmpl) / "avatar.png";
    bool ok = files::write_atomic(staging, *bytes, mode);
    // errno is saved at once, because the clean-up calls below may overwrite it.
    int err = ok ? 0 : errno;
    if (ok && ::rename(staging.c_str(), target.c_str()) != 0) {
        ok = false;
        err = errno;
    }
    // After a successful rename the staged name is gone. After a failure it must be removed first,
    // since rmdir takes only an empty folder.
    if (!ok) ::unlink(staging.c_str());
    ::rmdir(tmpl.c_str());
    if (!ok) return "the portrait could not be written: " + process::error_text(err ? err : EIO);

    // Raised only after the rename: a scan that saw the new number earlier could cache the old
    // state under it. StaffSource then rebuilds even if the file times look unchanged.
    shared::bump_staff_generation();
    return {};
}

bool write_seat_avatar(std::string_view dir, std::string_view base64) { return save_seat_avatar(dir, base64).empty(); }

}  // namespace qv::seats
