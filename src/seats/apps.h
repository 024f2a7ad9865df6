// A seat's app and portrait, handed to the page: the page cannot read the
// seat folder itself. Every folder or file the page names passes the staff
// root guard first.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::seats {

struct SeatApp {
    std::string name;  // always "App"
    std::string path;  // <canonical seat>/app/index.html as text
};

// The seat's app when app/index.html is a regular file; empty when not, or
// when `dir` is not inside the staff root.
std::vector<SeatApp> scan_seat_apps(std::string_view dir);

// The most an app's page may come to once its assets are folded in.
inline constexpr std::size_t kInlineTotalCap = 16u << 20;

// The HTML of an "app/index.html" anywhere below the staff root with its
// local scripts and style sheets folded in, or why not: the file is
// outside the root, named otherwise, missing, not a regular file, over the
// asset cap, not UTF-8, or the page with its assets would pass
// kInlineTotalCap.
struct SeatAppContent {
    std::optional<std::string> html;
    std::string error;  // when html is none
};
SeatAppContent load_seat_app_content(std::string_view path);
std::optional<std::string> read_seat_app_content(std::string_view path);

// Replaces each <script src="…"></script> and <link rel="stylesheet"
// href="…"> whose file lies inside `app_folder` with an inline <script> or
// <style> holding the file's text. Everything else is copied unchanged.
// Nothing (and `why` says so) when the result would pass `total_cap`.
std::optional<std::string> inline_local_assets(std::string_view html, const std::filesystem::path& app_folder,
                                               std::size_t total_cap = kInlineTotalCap, std::string* why = nullptr);

// The text of the file a reference names inside `app_folder` (canonical),
// or nothing: remote and data references, "..", files outside the folder
// (links resolved), anything but a regular file, files over the asset cap,
// missing files and text that is not UTF-8 are refused.
std::optional<std::string> read_local_asset(const std::filesystem::path& app_folder, std::string_view ref);

// The value of `name="…"` in a tag's text (a plain substring search), or
// nothing.
std::optional<std::string_view> tag_attr(std::string_view tag, std::string_view name);

// Padded standard Base64.
std::string base64_encode(std::string_view bytes);
// Canonical standard Base64 only: padding present and right, unused bits
// zero, no white space. Nothing otherwise.
std::optional<std::string> base64_decode(std::string_view text);

// The seat's avatar.png as Base64 when it is a regular file of the seat
// itself (not a link) within the asset cap; otherwise nothing, and why.
struct SeatAvatar {
    std::optional<std::string> base64;
    std::string error;
    bool missing = false;  // the seat has no portrait: no failure
};
SeatAvatar load_seat_avatar(std::string_view dir);
std::optional<std::string> read_seat_avatar(std::string_view dir);

// Replaces the seat's avatar.png with the decoded bytes. A symbolic link
// named avatar.png is replaced, never written through. False when `dir` is
// not a seat under the root, the Base64 is not canonical, or the write fails
// (the old portrait then stays).
// save_seat_avatar answers the reason for a refusal, empty on success.
bool write_seat_avatar(std::string_view dir, std::string_view base64);
std::string save_seat_avatar(std::string_view dir, std::string_view base64);

}  // namespace qv::seats
