// A folder's board files: the task list Tasks.json ("tasks") and the draft
// list TODO.md ("board"), found, created when missing, read and replaced on
// the page's request. The back end never interprets their content.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

namespace qv::board {

inline constexpr std::string_view kNoFolder = "choose a project folder first";
inline constexpr std::string_view kUnknownKind = "unknown file kind";

struct BoardFileLoadRequest {
    std::optional<std::string> id;
    std::string path;
    std::string kind;
};

struct BoardFileSaveRequest {
    std::optional<std::string> id;
    std::string path;
    std::string kind;
    std::string content;
};

// Either the request or the decoder's message.
std::variant<BoardFileLoadRequest, std::string> decode_load(std::string_view payload);
std::variant<BoardFileSaveRequest, std::string> decode_save(std::string_view payload);

// True when `folder` names a usable project folder: not blank, no NUL byte,
// an existing directory as given (links followed).
bool usable_folder(const std::string& folder);

struct PathOrError {
    std::filesystem::path file;
    std::string error;  // empty on success
};

// The file of that kind in the folder. For "board" an older "board.md" is
// moved to "TODO.md" when only it exists; when that move fails, "board.md"
// is the answer.
PathOrError board_file_path(const std::string& folder, std::string_view kind);

// The results, keys in ascending order.
// `clean_stale`: first remove what a killed save left beside the file;
// false while a job for the folder runs (its own write may be under way).
nlohmann::json load_board_file(const BoardFileLoadRequest& req, bool clean_stale = true);
nlohmann::json save_board_file(const BoardFileSaveRequest& req, bool clean_stale = true);
// What a payload that did not decode is answered with.
nlohmann::json undecodable(const std::string& message);

// The path as text, invalid UTF-8 replaced.
std::string path_text(const std::filesystem::path& path);

}  // namespace qv::board
