#include "board/files.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "board/text.h"
#include "core/front_matter.h"
#include "core/guarded.h"
#include "core/json_decode.h"
#include "core/utf8.h"

namespace qv::board {
namespace fs = std::filesystem;
using nlohmann::json;
using core::trim;

namespace {

json id_value(const std::optional<std::string>& id) { return id ? json(*id) : json(nullptr); }

json failure(const std::optional<std::string>& id, const std::string& kind, const std::string& path,
             const std::string& error) {
    json out = json::object();
    out["error"] = error;
    out["id"] = id_value(id);
    out["kind"] = kind;
    out["ok"] = false;
    out["path"] = path;
    return out;
}

// The answer to a load or save that worked; a load adds the content.
json success(const std::optional<std::string>& id, const std::string& kind, const std::string& path,
             const fs::path& file) {
    json out = json::object();
    out["file"] = path_text(file);
    out["id"] = id_value(id);
    out["kind"] = kind;
    out["ok"] = true;
    out["path"] = path;
    return out;
}

std::string_view initial_content(std::string_view kind) { return kind == "tasks" ? "[]" : ""; }

// A file that is not valid UTF-8 is refused like a read error: the page
// would otherwise save a mangled copy over it.
std::string not_utf8(const fs::path& name) { return path_text(name) + " is not valid UTF-8 text"; }

}  // namespace

std::variant<BoardFileLoadRequest, std::string> decode_load(std::string_view payload) {
    BoardFileLoadRequest r;
    auto err = json_decode::decode_record(payload, "BoardFileLoadRequest",
                             {{"id", false, nullptr, &r.id}, {"path", true, &r.path}, {"kind", true, &r.kind}});
    if (err) return *err;
    return r;
}

std::variant<BoardFileSaveRequest, std::string> decode_save(std::string_view payload) {
    BoardFileSaveRequest r;
    auto err = json_decode::decode_record(payload, "BoardFileSaveRequest",
                             {{"id", false, nullptr, &r.id},
                              {"path", true, &r.path},
                              {"kind", true, &r.kind},
                              {"content", true, &r.content}});
    if (err) return *err;
    return r;
}

bool usable_folder(const std::string& folder) {
    if (trim(folder).empty()) return false;
    // A NUL would cut the path short at the system call.
    if (folder.find('\0') != std::string::npos) return false;
    std::error_code ec;
    return fs::is_directory(fs::path(folder), ec);
}

std::string path_text(const fs::path& path) { return utf8::lossy(path.native()); }

PathOrError board_file_path(const std::string& folder, std::string_view kind) {
    if (kind != "board" && kind != "tasks") return {{}, std::string(kUnknownKind)};
    if (!usable_folder(folder)) return {{}, std::string(kNoFolder)};
    const fs::path dir(folder);
    const fs::path file = dir / (kind == "tasks" ? "Tasks.json" : "TODO.md");
    if (kind == "tasks") return {file, {}};
    struct stat st {};
    if (::lstat(file.c_str(), &st) == 0) return {file, {}};
    const fs::path legacy = dir / "board.md";
    if (::lstat(legacy.c_str(), &st) != 0) return {file, {}};
    // A plain rename would replace a TODO.md made meanwhile; this one
    // refuses to, and the file made meanwhile is then the answer.
    if (::renameat2(AT_FDCWD, legacy.c_str(), AT_FDCWD, file.c_str(), RENAME_NOREPLACE) == 0) return {file, {}};
    if (errno == EEXIST) return {file, {}};
    // File systems without the no-replace rename: the plain one, while the
    // name is still free.
    if (errno == EINVAL && ::lstat(file.c_str(), &st) != 0 && ::rename(legacy.c_str(), file.c_str()) == 0)
        return {file, {}};
    return {legacy, {}};
}

json load_board_file(const BoardFileLoadRequest& req, bool clean_stale) {
    auto resolved = board_file_path(req.path, req.kind);
    if (!resolved.error.empty()) return failure(req.id, req.kind, req.path, resolved.error);
    // The file is one name in the folder; nothing below the folder is
    // followed, so a link (to /dev/zero, to a file elsewhere) or a named
    // pipe in its place is refused, and a huge file stops at the cap.
    const fs::path folder(req.path);
    const fs::path name = resolved.file.filename();
    if (clean_stale) guarded::remove_stale_in(folder, name);

    auto read = guarded::read_in(folder, name, guarded::kBoardFileCap);
    if (read.missing()) {
        const auto made = guarded::create_in(folder, name, initial_content(req.kind));
        if (!made.ok) return failure(req.id, req.kind, req.path, made.reason);
        read = guarded::read_in(folder, name, guarded::kBoardFileCap);
    }
    if (!read.ok()) return failure(req.id, req.kind, req.path, read.reason);
    if (!utf8::valid(read.bytes)) return failure(req.id, req.kind, req.path, not_utf8(name));

    json out = success(req.id, req.kind, req.path, resolved.file);
    out["content"] = std::move(read.bytes);
    return out;
}

json save_board_file(const BoardFileSaveRequest& req, bool clean_stale) {
    auto resolved = board_file_path(req.path, req.kind);
    if (!resolved.error.empty()) return failure(req.id, req.kind, req.path, resolved.error);
    const fs::path folder(req.path);
    const fs::path name = resolved.file.filename();
    // What a killed save left behind goes first (saves of one folder run
    // one at a time on the board's worker; a running job's write is left).
    if (clean_stale) guarded::remove_stale_in(folder, name);

    // Replaced atomically: an agent reading Tasks.json at the same moment
    // sees the old list or the new one, never half of one. Only the file in
    // the folder itself is written: a link in its place is refused, never
    // followed to whatever it names.
    const auto written = guarded::write_in(folder, name, req.content);
    if (!written.ok) return failure(req.id, req.kind, req.path, written.reason);
    return success(req.id, req.kind, req.path, resolved.file);
}

json undecodable(const std::string& message) {
    json out = json::object();
    out["error"] = message;
    out["ok"] = false;
    return out;
}

}  // namespace qv::board
