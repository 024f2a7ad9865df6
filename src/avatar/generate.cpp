/*
 * Makes an avatar image by sending a prompt, and optionally a reference picture, to an image API
 * through the curl program. generate_local reads the API key from the secret store, opens a
 * private folder, writes the request and a curl configuration there, runs curl, deletes those
 * inputs and turns the answer file into base64 image text or an error. The files have fixed names
 * in a folder shared by the whole process, so two runs must not overlap. A step that fails yields
 * an Outcome, which ends the run.
 */
#include "avatar/generate.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "build_config.h"
#include "core/fd.h"
#include "core/files.h"
#include "core/guarded.h"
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
    // Only an absolute folder counts, so the result does not depend on the current directory.
    // Without a usable tool the caller picks its own fallback.
    const char* dir = std::getenv("QUILLVANE_PLATFORM_TOOLS");
    if (!dir || dir[0] != '/') return std::nullopt;
    std::string path = std::string(dir) + "/" + std::string(name);
    if (!process::is_executable_file(path)) return std::nullopt;
    return path;
}

// The key as the store printed it: trimmed, and never with a control
// character, which would end the configuration line and start another one
// of the key's choosing.
std::variant<std::string, Outcome> key_from_output(const std::string& out, std::string_view empty_text) {
    std::string key(core::trim_ascii(utf8::lossy(out)));
    if (key.empty()) return fail(std::string(empty_text));
    // Unsigned, because with a signed char the bytes of non-ASCII text would be negative and pass
    // for control characters.
    for (unsigned char c : key)
        if (c < 0x20 || c == 0x7F) return fail("the stored OpenAI key holds a control character");
    return key;
}

// macOS: the login keychain, through `security`.
std::variant<std::string, Outcome> read_key_keychain(const std::string& program) {
    process::Command cmd;
    cmd.argv = {program, "find-generic-password", "-a", std::string(kAccount), "-s", std::string(kService), "-w"};
    // Two minutes, since the lookup can wait for a person to answer an unlock prompt.
    cmd.time_limit = std::chrono::seconds(120);
    cmd.max_output = 1u << 16;
    auto r = process::run(cmd);
    if (!r.started) return fail("keychain lookup failed: " + process::error_text(r.start_error));
    if (!r.succeeded())
        return fail("no OpenAI key in the Keychain (security add-generic-password -a " + std::string(kAccount) +
                    " -s " + std::string(kService) + " -w 'sk-…')");
    return key_from_output(r.out, "Keychain entry is empty");
}

// The first line of a helper's complaint, short enough for one line of the
// page.
std::string first_line(const std::string& text) {
    // Trimmed before the cut, so a leading blank line does not hide the complaint. A 200-byte line
    // keeps 157 bytes and gains "...", 160 in all.
    std::string line(core::trim_ascii(utf8::lossy(text)));
    line = line.substr(0, line.find('\n'));
    if (line.size() > 160) line = line.substr(0, 157) + "...";
    return line;
}

// The desktop's secret store (GNOME Keyring, KWallet...), through
// libsecret's `secret-tool`, under the same service and account pair.
std::variant<std::string, Outcome> read_key_secret_service() {
    const std::string store = store_key_command();
    process::Command cmd;
    cmd.argv = {"secret-tool", "lookup", "service", std::string(kService), "account", std::string(kAccount)};
    cmd.time_limit = std::chrono::seconds(120);
    cmd.max_output = 1u << 16;
    auto r = process::run(cmd);
    if (!r.started)
        return fail("The OpenAI key is read with secret-tool, which is not installed: install libsecret-tools, then store "
                    "your key with: " + store);
    // Tested before the exit status, so that a stalled keyring gets a message of its own.
    if (r.timed_out) return fail("The keyring did not answer: unlock it, then try again.");
    if (!r.succeeded()) {
        // Without a complaint, the store answered and holds no such entry.
        const std::string why = first_line(r.err);
        if (why.empty()) return fail("No OpenAI key in the keyring: store yours with: " + store);
        return fail("The keyring could not be asked (" + why +
                    "): start or unlock your desktop's keyring, then store your key with: " + store);
    }
    return key_from_output(r.out, "The keyring's entry for the OpenAI key is empty: store your key again with: " + store);
}

// Reads the key. Gives the key, or the failure.
std::variant<std::string, Outcome> read_key() {
#ifdef __APPLE__
    return read_key_keychain(platform_tool("security").value_or("/usr/bin/security"));
#else
    // The macOS way only for tests, from the platform-tools folder.
    if (auto program = platform_tool("security")) return read_key_keychain(*program);
    return read_key_secret_service();
#endif
}

// The working folder, opened: a real folder (not a link) of this user that
// nobody else may enter. Gives its descriptor, or the failure.
std::variant<int, Outcome> open_working_folder(const fs::path& dir) {
    std::error_code ec;
    // The error is not looked at here: if the parent is still absent, the mkdir below fails and
    // reports it.
    fs::create_directories(dir.parent_path(), ec);
    // EEXIST is normal, as a later run in the same process reuses the folder; the checks below
    // decide whether it is acceptable.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return fail_errno(errno);
    // The checks run on this descriptor rather than the path, so the folder examined is the one
    // the caller goes on to use. The caller must close it.
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const std::string refused = "the working folder " + dir.string() + " is not a private folder of this user";
    if (fd < 0) return errno == ELOOP || errno == ENOTDIR ? fail(refused) : fail_errno(errno);
    struct stat st {};
    // The mode must be exactly 0700: a folder left at 0755 is refused, not repaired.
    if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 0777) != 0700) {
        ::close(fd);
        return fail(refused);
    }
    return fd;
}

// Replaces `name` in the folder with a new owner-only file holding `bytes`,
// never following a link left in its place. 0 or the errno.
int write_new(int dirfd, const char* name, std::string_view bytes) {
    // Removing the old name first lets O_EXCL insist on a new file, so neither the contents nor
    // the permissions of an earlier one carry over.
    if (::unlinkat(dirfd, name, 0) != 0 && errno != ENOENT) return errno;
    const int fd = ::openat(dirfd, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return errno;
    int error = 0;
    // The umask can take bits away from the mode given to openat; this sets it exactly.
    if (::fchmod(fd, 0600) != 0) error = errno;
    // EIO stands in when errno is 0, because a return of 0 would mean success.
    if (!error && !files::write_all(fd, bytes)) error = errno ? errno : EIO;
    if (::close(fd) != 0 && !error) error = errno;
    return error;
}

std::string answer_too_large() {
    return "image API answer too large (over " + guarded::size_words(kAnswerCap) + ")";
}

// start_error has meaning only while started is false. err holds what curl wrote to standard
// error, also for a run that was stopped.
struct CurlRun {
    bool started = false;
    int start_error = 0;
    bool succeeded = false;
    bool too_large = false;
    std::string err;
};

// Runs curl and watches the answer it writes: an answer past the cap stops
// it, since a curl of this age enforces its own "max-filesize" only when the
// server announces the size. Its standard error goes to a memory file, read
// when it has ended.
CurlRun run_curl(const std::vector<std::string>& argv, int dirfd) {
    CurlRun out;
    // One copy of the environment serves both the PATH search and the launch.
    const auto env = process::current_environment();
    auto program = process::find_program(argv[0], process::get_variable(env, "PATH").value_or(""));
    if (!program) {
        out.start_error = ENOENT;
        return out;
    }
    // Standard output can be dropped because the configuration sends the answer to a file.
    core::UniqueFd devnull(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    // A pipe nobody drains could fill up and stall curl during the polling below; a memory file
    // cannot.
    core::UniqueFd err_file(::memfd_create("curl-stderr", MFD_CLOEXEC));
    if (!devnull || !err_file) {
        out.start_error = errno;
        return out;
    }
    process::Launch launch;
    launch.program = *program;
    launch.argv = argv;
    launch.env = env;
    launch.stdout_fd = devnull.get();
    launch.stderr_fd = err_file.get();
    auto started = process::launch(launch);
    if (!started.child) {
        out.start_error = started.error;
        return out;
    }
    out.started = true;
    auto& child = *started.child;
    const auto deadline = std::chrono::steady_clock::now() + kCurlTimeLimit;
    // The outer optional is empty while curl runs. The inner one is its exit code, and an empty
    // one matches neither 63 nor 0 below.
    std::optional<std::optional<int>> code;
    bool timed_out = false;
    while (!(code = child.wait_for(std::chrono::milliseconds(50)))) {
        struct stat st {};
        // The file may not exist yet, which simply means nothing to measure. Growth between two
        // polls goes unseen here, so the caller measures again.
        if (::fstatat(dirfd, "resp.json", &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            static_cast<std::uint64_t>(st.st_size) > kAnswerCap)
            out.too_large = true;
        if (std::chrono::steady_clock::now() >= deadline) timed_out = true;
        if (out.too_large || timed_out) {
            // The group is killed so that children of curl go too, and wait then collects the exit
            // status.
            child.signal_group(SIGKILL);
            code = child.wait();
            break;
        }
    }
    // 63: curl's own "maximum file size exceeded", for an announced size.
    if (*code == 63) out.too_large = true;
    out.succeeded = !timed_out && !out.too_large && *code == 0;
    // curl wrote through the same open file description, so the offset stands at the end of its
    // text and must go back to the start.
    if (::lseek(err_file.get(), 0, SEEK_SET) == 0) {
        char buf[4096];
        ssize_t n;
        // The limit is tested before each read, so the text can pass 64 KiB by less than one
        // buffer. An interrupted read is tried again.
        while (out.err.size() < (64u << 10) && ((n = ::read(err_file.get(), buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR)))
            if (n > 0) out.err.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

// Null for a value that is not an object as well as for an absent key, so lookups can be chained
// without type checks. The pointer leads into v and is valid only as long as v is.
const json* member(const json& v, std::string_view key) {
    if (!v.is_object()) return nullptr;
    auto it = v.find(key);
    return it == v.end() ? nullptr : &*it;
}

Outcome evaluate(const std::string& text) {
    // The last argument turns exceptions off; bad JSON comes back as a discarded value.
    json answer = json::parse(text, nullptr, false);
    if (answer.is_discarded()) return fail("unreadable response from the image API");
    // An error takes precedence over image data, but only with a text message. An "error" of null,
    // or one without such a message, falls through to the data and then to the general failure.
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

// An absent or unknown mode becomes "transparent" and is not reported as an error.
std::string background_mode(const std::optional<std::string>& given) {
    if (given && (*given == "auto" || *given == "opaque")) return *given;
    return "transparent";
}

// Base64 decoder that skips whitespace and "=" wherever they stand and gives nothing for any other
// foreign character. "TWFu" has the values 19, 22, 5 and 46: the second completes the byte 77, the
// third 97 and the fourth 110, giving "Man". Bits left at the end are dropped, so "TQ==" gives "M"
// with 4 bits unused.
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
        // At most 12 bits are needed at a time; the mask discards older ones that were already
        // written out.
        bits = ((bits << 6) | static_cast<std::uint32_t>(v)) & 0xFFFFFFu;
        held += 6;
        if (held >= 8) {
            held -= 8;
            out.push_back(static_cast<char>((bits >> held) & 0xFFu));
        }
    }
    return out;
}

// Escapes for curl's configuration syntax, so a quote in the value cannot end it early: a"b
// becomes "a\"b".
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
    // The environment can redirect requests only in a build that sets this flag; an empty variable
    // is ignored.
    if constexpr (config::kUpdateAllowHttp) {
        if (const char* o = std::getenv("QUILLVANE_TEST_IMAGE_API_ORIGIN"); o && *o) return o;
    }
    return std::string(config::kImageApiOrigin);
}

// The process id keeps two running programs from sharing the fixed file names inside.
fs::path working_folder() {
    std::error_code ec;
    fs::path tmp = fs::temp_directory_path(ec);
    if (ec || tmp.empty()) tmp = "/tmp";
    return tmp / ("qv-avatar-" + std::to_string(::getpid()));
}

Outcome generate_local(const Request& request) { return generate_local(request, image_api_origin()); }

Outcome generate_local(const Request& request, const std::string& origin) {
    const std::string mode = background_mode(request.background);
    // Read before anything is written, so a missing key leaves no files behind.
    auto key = read_key();
    if (auto* failed = std::get_if<Outcome>(&key)) return *failed;
    // An empty reference counts as none, and a new image is generated from the prompt alone.
    const bool redraw = request.reference_base64 && !request.reference_base64->empty();
    // An argument cannot carry a NUL byte; the prompt would be cut short.
    if (redraw && request.prompt.find('\0') != std::string::npos) return fail("the prompt holds a NUL character");

    const fs::path dir = working_folder();
    auto opened = open_working_folder(dir);
    if (auto* failed = std::get_if<Outcome>(&opened)) return *failed;
    const int dirfd = std::get<int>(opened);
    // Closes the folder on each of the many returns below.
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
    // The key goes into the owner-only configuration file and not into the arguments, which other
    // processes may be able to list.
    cfg += "header = " + curl_quoted("Authorization: Bearer " + std::get<std::string>(key)) + "\n";
    if (!redraw) {
        cfg += "header = " + curl_quoted("Content-Type: application/json") + "\n";
        // The "@" makes curl read the body from the file, and data-binary sends its bytes
        // unchanged.
        cfg += "data-binary = " + curl_quoted("@" + body_path.string()) + "\n";
    }
    cfg += "\n";
    cfg += "output = " + curl_quoted(resp_path.string()) + "\n";
    // Together with show-error this drops the progress meter but keeps error messages, which can
    // become the failure text below.
    cfg += "silent\n";
    cfg += "show-error\n";
    cfg += "max-time = 300\n";
    cfg += "max-filesize = " + std::to_string(kAnswerCap) + "\n";

    // Only one of body.json and reference.png exists in a given run, so failed removals are
    // ignored.
    auto remove_inputs = [dirfd] {
        ::unlinkat(dirfd, "curl.cfg", 0);
        ::unlinkat(dirfd, "body.json", 0);
        ::unlinkat(dirfd, "reference.png", 0);
    };
    // A failed write may have left part of the key on disk, hence the clean-up on this path too.
    if (int e = write_new(dirfd, "curl.cfg", cfg)) {
        remove_inputs();
        return fail_errno(e);
    }

    std::vector<std::string> argv = {"curl", "-K", cfg_path.string()};
    if (redraw) {
        // The file name in double quotes so that no ";" or "," in the
        // temporary folder's path reads as a field option; the prompt as a
        // literal text, never a file reference or options.
        argv.insert(argv.end(), {"-F", "image=@" + curl_quoted(reference_path.string()),
                                 "--form-string", "prompt=" + request.prompt,
                                 "--form-string", "model=" + std::string(kModel),
                                 "--form-string", "size=" + std::string(kSize),
                                 "--form-string", "quality=" + std::string(kQuality),
                                 "--form-string", "n=1"});
        if (mode != "transparent") argv.insert(argv.end(), {"--form-string", "background=" + mode});
    }
    const CurlRun r = run_curl(argv, dirfd);
    // Done before the result is looked at, so the key is off the disk whichever way the run ended.
    remove_inputs();

    if (!r.started && r.start_error == ENOENT)
        return fail("The image request is made with curl, which is not installed: install curl, then try again.");
    if (!r.started) return fail("curl failed: " + process::error_text(r.start_error));
    struct stat answer {};
    // Measures the finished file, which may have grown past the cap after the last poll in
    // run_curl.
    const bool over_cap = ::fstatat(dirfd, "resp.json", &answer, AT_SYMLINK_NOFOLLOW) == 0 &&
                          static_cast<std::uint64_t>(answer.st_size) > kAnswerCap;
    // Comes before the general failure, since a run stopped for size also counts as not succeeded
    // and would lose this message.
    if (r.too_large || over_cap) {
        ::unlinkat(dirfd, "resp.json", 0);
        return fail(answer_too_large());
    }
    if (!r.succeeded) {
        ::unlinkat(dirfd, "resp.json", 0);
        std::string err(core::trim_ascii(utf8::lossy(r.err)));
        return fail(err.empty() ? "image request failed" : err);
    }
    // The cap applies to the read as well. If curl succeeded but wrote no file, the failure reads
    // as the system's text for ENOENT.
    auto read = guarded::read_in(dir, "resp.json", kAnswerCap);
    ::unlinkat(dirfd, "resp.json", 0);
    if (!read.ok()) return fail(read.missing() ? process::error_text(ENOENT) : read.reason);
    // curl is not told to fail on HTTP error statuses, so an API refusal also arrives here, as
    // JSON with an "error" member.
    return evaluate(read.bytes);
}

}  // namespace qv::avatar
