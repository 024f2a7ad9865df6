#include "avatar/generate.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "build_config.h"
#include "core/files.h"
#include "core/json_decode.h"
#include "core/process.h"
#include "core/text.h"
#include "core/utf8.h"

namespace qv::avatar {
namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

constexpr std::string_view kAccount = "openai";
constexpr std::string_view kService = "sprite-loom";
constexpr std::string_view kModel = "gpt-image-2";
constexpr std::string_view kSize = "1024x1024";
constexpr std::string_view kQuality = "medium";

Outcome fail(std::string text) { return {false, std::move(text)}; }
Outcome fail_errno(int error) { return fail(process::error_text(error)); }

// The macOS program `name` from the platform-tools folder, when it is an
// executable file there.
std::optional<std::string> platform_tool(std::string_view name) {
    const char* dir = std::getenv("QUILLVANE_PLATFORM_TOOLS");
    if (!dir || dir[0] != '/') return std::nullopt;
    std::string path = std::string(dir) + "/" + std::string(name);
    if (!process::is_executable_file(path)) return std::nullopt;
    return path;
}

// Reads the key. Gives the key, or the failure.
std::variant<std::string, Outcome> read_key() {
    auto program = platform_tool("security");
    if (!program) return fail("keychain lookup failed: " + process::error_text(ENOENT));
    process::Command cmd;
    cmd.argv = {*program, "find-generic-password", "-a", std::string(kAccount), "-s", std::string(kService), "-w"};
    cmd.time_limit = std::chrono::seconds(120);
    cmd.max_output = 1u << 16;
    auto r = process::run(cmd);
    if (!r.started) return fail("keychain lookup failed: " + process::error_text(r.start_error));
    if (!r.succeeded())
        return fail("no OpenAI key in the Keychain (security add-generic-password -a " + std::string(kAccount) +
                    " -s " + std::string(kService) + " -w 'sk-…')");
    std::string key(core::trim_ascii(utf8::lossy(r.out)));
    if (key.empty()) return fail("Keychain entry is empty");
    // A line break would end the configuration line and start another one
    // of the key's choosing.
    for (unsigned char c : key)
        if (c < 0x20 || c == 0x7F) return fail("Keychain entry holds a control character");
    return key;
}

// The working folder, opened: a real folder (not a link) of this user that
// nobody else may enter. Gives its descriptor, or the failure.
std::variant<int, Outcome> open_working_folder(const fs::path& dir) {
    std::error_code ec;
    fs::create_directories(dir.parent_path(), ec);
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return fail_errno(errno);
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const std::string refused = "the working folder " + dir.string() + " is not a private folder of this user";
    if (fd < 0) return errno == ELOOP || errno == ENOTDIR ? fail(refused) : fail_errno(errno);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 0777) != 0700) {
        ::close(fd);
        return fail(refused);
    }
    return fd;
}

// Replaces `name` in the folder with a new owner-only file holding `bytes`,
// never following a link left in its place. 0 or the errno.
int write_new(int dirfd, const char* name, std::string_view bytes) {
    if (::unlinkat(dirfd, name, 0) != 0 && errno != ENOENT) return errno;
    const int fd = ::openat(dirfd, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return errno;
    int error = 0;
    if (::fchmod(fd, 0600) != 0) error = errno;
    if (!error && !files::write_all(fd, bytes)) error = errno ? errno : EIO;
    if (::close(fd) != 0 && !error) error = errno;
    return error;
}

std::optional<std::string> read_at(int dirfd, const char* name, int* error) {
    const int fd = ::openat(dirfd, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        *error = errno;
        return std::nullopt;
    }
    std::string out;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            *error = errno;
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

const json* member(const json& v, std::string_view key) {
    if (!v.is_object()) return nullptr;
    auto it = v.find(key);
    return it == v.end() ? nullptr : &*it;
}

Outcome evaluate(const std::string& text) {
    json answer = json::parse(text, nullptr, false);
    if (answer.is_discarded()) return fail("unreadable response from the image API");
    if (const json* err = member(answer, "error")) {
        if (const json* message = member(*err, "message"); message && message->is_string())
            return fail(message->get<std::string>());
    }
    if (const json* data = member(answer, "data"); data && data->is_array() && !data->empty()) {
        if (const json* b64 = member((*data)[0], "b64_json"); b64 && b64->is_string())
            return {true, b64->get<std::string>()};
    }
    return fail("the image API returned no image");
}

}  // namespace

std::string background_mode(const std::optional<std::string>& given) {
    if (given && (*given == "auto" || *given == "opaque")) return *given;
    return "transparent";
}

std::optional<std::string> decode_reference(std::string_view text) {
    std::string out;
    out.reserve(text.size() / 4 * 3 + 3);
    std::uint32_t bits = 0;
    int held = 0;
    for (unsigned char c : text) {
        int v;
        if (c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == '=') continue;
        if (c >= 'A' && c <= 'Z') v = c - 'A';
        else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
        else if (c >= '0' && c <= '9') v = c - '0' + 52;
        else if (c == '+') v = 62;
        else if (c == '/') v = 63;
        else return std::nullopt;
        bits = ((bits << 6) | static_cast<std::uint32_t>(v)) & 0xFFFFFFu;
        held += 6;
        if (held >= 8) {
            held -= 8;
            out.push_back(static_cast<char>((bits >> held) & 0xFFu));
        }
    }
    return out;
}

std::string curl_quoted(std::string_view value) {
    std::string out = "\"";
    for (char c : value) {
        if (c == '\\' || c == '"') out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

std::string image_api_origin() {
    if constexpr (config::kUpdateAllowHttp) {
        if (const char* o = std::getenv("QUILLVANE_TEST_IMAGE_API_ORIGIN"); o && *o) return o;
    }
    return std::string(config::kImageApiOrigin);
}

fs::path working_folder() {
    std::error_code ec;
    fs::path tmp = fs::temp_directory_path(ec);
    if (ec || tmp.empty()) tmp = "/tmp";
    return tmp / ("qv-avatar-" + std::to_string(::getpid()));
}

Outcome generate_local(const Request& request) { return generate_local(request, image_api_origin()); }

Outcome generate_local(const Request& request, const std::string& origin) {
    const std::string mode = background_mode(request.background);
    auto key = read_key();
    if (auto* failed = std::get_if<Outcome>(&key)) return *failed;
    const bool redraw = request.reference_base64 && !request.reference_base64->empty();
    // An argument cannot carry a NUL byte; the prompt would be cut short.
    if (redraw && request.prompt.find('\0') != std::string::npos) return fail("the prompt holds a NUL character");

    const fs::path dir = working_folder();
    auto opened = open_working_folder(dir);
    if (auto* failed = std::get_if<Outcome>(&opened)) return *failed;
    const int dirfd = std::get<int>(opened);
    struct CloseDir {
        int fd;
        ~CloseDir() { ::close(fd); }
    } close_dir{dirfd};

    // An answer left by an earlier run must never pass for this one's.
    if (::unlinkat(dirfd, "resp.json", 0) != 0 && errno != ENOENT) return fail_errno(errno);

    const fs::path body_path = dir / "body.json";
    const fs::path reference_path = dir / "reference.png";
    const fs::path resp_path = dir / "resp.json";
    const fs::path cfg_path = dir / "curl.cfg";

    if (redraw) {
        auto bytes = decode_reference(*request.reference_base64);
        if (!bytes) return fail("could not decode the reference image");
        if (int e = write_new(dirfd, "reference.png", *bytes)) return fail_errno(e);
    } else {
        json body = json::object();
        if (mode != "transparent") body["background"] = mode;
        body["model"] = kModel;
        body["n"] = 1;
        body["prompt"] = request.prompt;
        body["quality"] = kQuality;
        body["size"] = kSize;
        if (int e = write_new(dirfd, "body.json", json_decode::dump(body))) return fail_errno(e);
    }

    std::string cfg;
    cfg += "url = " + curl_quoted(origin + (redraw ? "/v1/images/edits" : "/v1/images/generations")) + "\n";
    cfg += "header = " + curl_quoted("Authorization: Bearer " + std::get<std::string>(key)) + "\n";
    if (!redraw) {
        cfg += "header = " + curl_quoted("Content-Type: application/json") + "\n";
        cfg += "data-binary = " + curl_quoted("@" + body_path.string()) + "\n";
    }
    cfg += "\n";
    cfg += "output = " + curl_quoted(resp_path.string()) + "\n";
    cfg += "silent\n";
    cfg += "show-error\n";
    cfg += "max-time = 300\n";

    auto remove_inputs = [dirfd] {
        ::unlinkat(dirfd, "curl.cfg", 0);
        ::unlinkat(dirfd, "body.json", 0);
        ::unlinkat(dirfd, "reference.png", 0);
    };
    if (int e = write_new(dirfd, "curl.cfg", cfg)) {
        remove_inputs();
        return fail_errno(e);
    }

    process::Command cmd;
    cmd.argv = {"curl", "-K", cfg_path.string()};
    if (redraw) {
        // The file name in double quotes so that no ";" or "," in the
        // temporary folder's path reads as a field option; the prompt as a
        // literal text, never a file reference or options.
        cmd.argv.insert(cmd.argv.end(), {"-F", "image=@" + curl_quoted(reference_path.string()),
                                         "--form-string", "prompt=" + request.prompt,
                                         "--form-string", "model=" + std::string(kModel),
                                         "--form-string", "size=" + std::string(kSize),
                                         "--form-string", "quality=" + std::string(kQuality),
                                         "--form-string", "n=1"});
        if (mode != "transparent") cmd.argv.insert(cmd.argv.end(), {"--form-string", "background=" + mode});
    }
    cmd.time_limit = std::chrono::seconds(330);
    auto r = process::run(cmd);
    remove_inputs();

    if (!r.started) return fail("curl failed: " + process::error_text(r.start_error));
    if (!r.succeeded()) {
        std::string err(core::trim_ascii(utf8::lossy(r.err)));
        return fail(err.empty() ? "image request failed" : err);
    }
    int error = 0;
    auto text = read_at(dirfd, "resp.json", &error);
    if (!text) return fail_errno(error);
    ::unlinkat(dirfd, "resp.json", 0);
    return evaluate(*text);
}

}  // namespace qv::avatar
