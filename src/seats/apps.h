// A seat's app and portrait, handed to the page: the page cannot read the
// seat folder itself. Every folder or file the page names passes the staff
// root guard first.
#pragma once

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

// The HTML of an "app/index.html" anywhere below the staff root with its
// local scripts and style sheets folded in; nothing when the file is
// outside the root, named otherwise, missing or not UTF-8.
std::optional<std::string> read_seat_app_content(std::string_view path);

// Replaces each <script src="…"></script> and <link rel="stylesheet"
// href="…"> whose file lies inside `app_folder` with an inline <script> or
// <style> holding the file's text. Everything else is copied unchanged.
std::string inline_local_assets(std::string_view html, const std::filesystem::path& app_folder);

// The text of the file a reference names inside `app_folder` (canonical),
// or nothing: remote and data references, "..", files outside the folder
// (links resolved), missing files and text that is not UTF-8 are refused.
std::optional<std::string> read_local_asset(const std::filesystem::path& app_folder, std::string_view ref);

// The value of `name="…"` in a tag's text (a plain substring search), or
// nothing.
std::optional<std::string_view> tag_attr(std::string_view tag, std::string_view name);

// Padded standard Base64.
std::string base64_encode(std::string_view bytes);
// Canonical standard Base64 only: padding present and right, unused bits
// zero, no white space. Nothing otherwise.
std::optional<std::string> base64_decode(std::string_view text);

// The seat's avatar.png as Base64, only when its canonical path lies inside
// the seat folder; nothing otherwise.
std::optional<std::string> read_seat_avatar(std::string_view dir);

// Replaces the seat's avatar.png with the decoded bytes. A symbolic link
// named avatar.png is replaced, never written through. False when `dir` is
// not a seat under the root, the Base64 is not canonical, or the write fails
// (the old portrait then stays).
bool write_seat_avatar(std::string_view dir, std::string_view base64);

}  // namespace qv::seats
