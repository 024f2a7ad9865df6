// The local avatar generator with the real curl against a loopback image API
// and a fake `security` in a temporary platform-tools folder.
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <sstream>
#include <functional>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "avatar/door.h"
#include "avatar/generate.h"
#include "build_config.h"
#include "child_support.h"
#include "core/door.h"
#include "platform/shell.h"
#include "core/process.h"
#include "loopback_support.h"
#include "test_support.h"

namespace qv::test {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// What the image API saw of one request.
struct Seen {
    // The fields on this line come from the request itself. The ones below are filled in by an
    // Answer that looks at the disk, so they keep their defaults when a Respond serves the
    // connection.
    std::string method, path, authorization, content_type, body;
    std::string cfg;            // curl.cfg as it was while curl ran
    mode_t cfg_mode = 0;
    std::string body_file;      // body.json as it was while curl ran
    bool body_file_present = false;
};

// A one-request-per-connection HTTP server on 127.0.0.1 that hands each
// request to `answer` (which may look at the working folder while curl
// waits) and sends back its status and body.
class ImageApi {
public:
    using Answer = std::function<std::pair<int, std::string>(Seen&)>;
    // Answers on the connection itself (streams, stalls).
    using Respond = std::function<void(int socket)>;

    // The listener is open before the thread starts, so origin() is usable as soon as the
    // constructor returns and early connections wait in the backlog. The thread starts in the
    // body, not in the initializer list, because loop() uses mu_ and workers_, which are declared
    // after thread_.
    explicit ImageApi(Answer answer, Respond respond = {}) : answer_(std::move(answer)), respond_(std::move(respond)) {
        const auto listener = listen_loopback(16);
        fd_ = listener.fd;
        port_ = listener.port;
        thread_ = std::thread([this] { loop(); });
    }
    // The order matters. Shutting the listener down makes accept4 fail and ends loop(); only then
    // is workers_ stable enough to walk, as loop() is what adds to it. The descriptor is closed
    // last, so its number cannot be reused while a thread still holds it. A Respond that never
    // returns would block the join here.
    ~ImageApi() {
        stopping_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        thread_.join();
        for (auto& t : workers_) t.join();
        ::close(fd_);
    }
    std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
    // Returns a copy made under the lock, so a test can inspect it while workers go on recording.
    std::vector<Seen> seen() {
        std::lock_guard lock(mu_);
        return seen_;
    }

private:
    // The search starts at the first line end, which skips the request line. Names match without
    // regard to case, and a missing header gives an empty string.
    static std::string header(const std::string& head, const std::string& name) {
        std::size_t pos = 0;
        while ((pos = head.find("\r\n", pos)) != std::string::npos) {
            pos += 2;
            if (strncasecmp(head.c_str() + pos, (name + ":").c_str(), name.size() + 1) == 0) {
                auto end = head.find("\r\n", pos);
                // The last header has no line end after it, because the head was cut before the
                // blank line. Then end is npos, the count comes out huge, and substr stops at the
                // end of the text.
                auto v = head.substr(pos + name.size() + 1, end - pos - name.size() - 1);
                return v.substr(v.find_first_not_of(' '));
            }
        }
        return "";
    }
    void serve(int c) {
        std::string data;
        char buf[65536];
        // Adds whatever one recv brings to data. False means the client closed or the read failed,
        // and serve then gives up without recording the request.
        auto more = [&] {
            const ssize_t n = ::recv(c, buf, sizeof buf, 0);
            if (n <= 0) return false;
            data.append(buf, static_cast<std::size_t>(n));
            return true;
        };
        while (data.find("\r\n\r\n") == std::string::npos)
            if (!more()) return;
        const auto head_end = data.find("\r\n\r\n");
        const std::string head = data.substr(0, head_end);
        Seen s;
        s.method = head.substr(0, head.find(' '));
        // The path lies between the first and the second space: in "POST /v1/images/edits
        // HTTP/1.1" these are at 4 and 21, so 16 characters are taken from position 5.
        s.path = head.substr(head.find(' ') + 1, head.find(' ', head.find(' ') + 1) - head.find(' ') - 1);
        s.authorization = header(head, "Authorization");
        s.content_type = header(head, "Content-Type");
        const std::string length = header(head, "Content-Length");
        const std::size_t want = length.empty() ? 0 : std::stoul(length);
        // curl may hold back a larger body until it gets this interim answer, and would otherwise
        // lose time waiting for it.
        if (strcasecmp(header(head, "Expect").c_str(), "100-continue") == 0) send_all(c, "HTTP/1.1 100 Continue\r\n\r\n");
        // The first reads may already have brought part of the body, so what counts is the bytes
        // after the head and its four-byte blank line.
        while (data.size() - head_end - 4 < want)
            if (!more()) return;
        s.body = data.substr(head_end + 4, want);
        if (respond_) {
            {
                // Recorded before responding, because a Respond may hold the connection:
                // wait_for_requests has to see the request while it is still unanswered.
                std::lock_guard lock(mu_);
                seen_.push_back(s);
            }
            respond_(c);
            return;
        }
        // Runs before the request is recorded because it adds the working folder's files to s.
        // Recording in turn comes before the reply, so a test that calls seen() after curl has
        // finished finds the request there.
        auto [status, body] = answer_(s);
        {
            std::lock_guard lock(mu_);
            seen_.push_back(s);
        }
        send_all(c, "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Type: application/json\r\nContent-Length: " +
                        std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
        ::shutdown(c, SHUT_WR);
        // Reads until the client closes. Closing a socket with unread input can reset the
        // connection and cost the client the end of the reply.
        while (::recv(c, buf, sizeof buf, 0) > 0) {
        }
    }
    void loop() {
        for (;;) {
            // SOCK_CLOEXEC keeps the connection out of the child processes the test starts
            // meanwhile; an inherited copy would hold it open after the worker has closed its own.
            const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) return;
            std::lock_guard lock(mu_);
            workers_.emplace_back([this, c] {
                serve(c);
                ::close(c);
            });
        }
    }

    Answer answer_;
    Respond respond_;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
    std::mutex mu_;
    std::vector<std::thread> workers_;
    std::vector<Seen> seen_;
};

// The nested braces build an object holding an array of one object: {"data":[{"b64_json":"..."}]}.
std::string image_answer(const std::string& b64) { return json{{"data", json::array({{{"b64_json", b64}}})}}.dump(); }

class AvatarTest : public ::testing::Test {
protected:
    TempHome home;
    fs::path tools = home.path() / "platform-tools";
    fs::path tmp = home.path() / "tmp";
    ScopedEnv tools_env{"QUILLVANE_PLATFORM_TOOLS", (home.path() / "platform-tools").string()};
    ScopedEnv tmp_env{"TMPDIR", (home.path() / "tmp").string()};
    fs::path work;

    AvatarTest() {
        fs::create_directories(tmp);
        work = avatar::working_folder();
        // The keychain answers with a line end after the key.
        security("printf 'sk-test\\n'");
    }
    void security(const std::string& body) {
        write_script(tools / "security", "echo \"$@\" > \"" + (home.path() / "security-args").string() + "\"\n" + body);
    }
    // An answer that notes the working folder's files while curl waits.
    ImageApi::Answer answering(int status, std::string body) {
        // Runs on a worker thread of ImageApi while the test thread is inside generate_local. This
        // is the moment to look, since the files are gone once that call returns.
        return [this, status, body](Seen& s) {
            s.cfg = read_file(work / "curl.cfg");
            struct stat st {};
            // The mask drops the file type and keeps the permission and special bits, so the value
            // can be compared with 0600 directly.
            if (::stat((work / "curl.cfg").c_str(), &st) == 0) s.cfg_mode = st.st_mode & 07777;
            s.body_file_present = fs::exists(work / "body.json");
            if (s.body_file_present) s.body_file = read_file(work / "body.json");
            return std::make_pair(status, body);
        };
    }
    // symlink_status does not follow links, so even a link that points nowhere counts as left
    // over.
    bool leftover(const char* name) { return fs::exists(fs::symlink_status(work / name)); }
};

// Follows one drawing from end to end: the key lookup's arguments, the files on disk, the request
// as it arrived, and the folder afterwards. The prompt holds quotes, a backslash and a non-ASCII
// letter to exercise the JSON escaping.
TEST_F(AvatarTest, DrawingWritesTheBodyAndConfigAndAnswersTheImage) {
    ImageApi api(answering(200, image_answer("aW1n")));
    auto out = avatar::generate_local({"a \"cat\" \\ café", std::nullopt, "opaque"}, api.origin());
    EXPECT_TRUE(out.ok) << out.text;
    EXPECT_EQ(out.text, "aW1n");
    EXPECT_EQ(read_file(home.path() / "security-args"), "find-generic-password -a openai -s sprite-loom -w\n");

    auto seen = api.seen();
    ASSERT_EQ(seen.size(), 1u);
    // The keys stand in alphabetical order and the text is compared byte for byte, both in the
    // file and on the wire. A change of the order or the spacing therefore fails here.
    const std::string body =
        R"({"background":"opaque","model":"gpt-image-2","n":1,"prompt":"a \"cat\" \\ café","quality":"medium","size":"1024x1024"})";
    EXPECT_EQ(seen[0].body_file, body);
    EXPECT_EQ(seen[0].body, body);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].path, "/v1/images/generations");
    EXPECT_EQ(seen[0].authorization, "Bearer sk-test");
    EXPECT_EQ(seen[0].content_type, "application/json");
    EXPECT_EQ(seen[0].cfg_mode, 0600u);
    // The whole configuration is pinned, the order of its lines included. The size limit 33554432
    // is 32 * 1024 * 1024, the 32 MiB named by the error in AnAnswerPastTheCapIsRefused.
    EXPECT_EQ(seen[0].cfg, "url = \"" + api.origin() + "/v1/images/generations\"\n"
                           "header = \"Authorization: Bearer sk-test\"\n"
                           "header = \"Content-Type: application/json\"\n"
                           "data-binary = \"@" + (work / "body.json").string() + "\"\n"
                           "\n"
                           "output = \"" + (work / "resp.json").string() + "\"\n"
                           "silent\nshow-error\nmax-time = 300\nmax-filesize = 33554432\n");
    // A private folder of ours, emptied of every file the run made.
    struct stat st {};
    // lstat rather than stat, so that a link to a folder would not pass for the folder itself.
    ASSERT_EQ(::lstat(work.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    for (const char* name : {"curl.cfg", "body.json", "reference.png", "resp.json"}) EXPECT_FALSE(leftover(name)) << name;
}

// The comparison is by exact case: "OPAQUE" is dropped just like an unknown word. "opaque" itself
// is covered by the drawing test above.
TEST_F(AvatarTest, BackgroundIsKeptOnlyForAutoAndOpaque) {
    ImageApi api(answering(200, image_answer("x")));
    const std::optional<std::string> modes[] = {"auto", "transparent", "OPAQUE", "sepia", std::nullopt};
    for (const auto& m : modes) avatar::generate_local({"p", std::nullopt, m}, api.origin());
    auto seen = api.seen();
    ASSERT_EQ(seen.size(), 5u);
    // The calls run one after another, so seen keeps the order of modes. With sorted keys a body
    // starts with "background" when the field is there and with "model" when it is not, which
    // makes the prefix enough to tell.
    EXPECT_TRUE(seen[0].body.starts_with(R"({"background":"auto","model")")) << seen[0].body;
    for (std::size_t i = 1; i < 5; ++i) EXPECT_TRUE(seen[i].body.starts_with(R"({"model")")) << seen[i].body;
}

// With a reference the request goes to the edits path as a multipart form. The test checks that
// the image bytes arrive whole and that the prompt is sent as plain text whatever it looks like.
TEST_F(AvatarTest, RedrawingSendsTheReferenceAndALiteralPrompt) {
    ImageApi api(answering(200, image_answer("b3V0")));
    // Bytes that are not text, in Base64 broken into lines with padding.
    const std::string bytes("\x89PNG\r\n\x1a\n\x00\xff", 10);
    // Ten bytes make three full groups of three and one byte over: twelve characters, then two
    // more and "==". The string above is given its length because it contains a zero byte, where a
    // plain literal would end.
    const std::string b64 = "iVBORw0KGgoA/w==";
    EXPECT_EQ(avatar::decode_reference(b64), bytes);
    // The same data with line ends, a space, a tab and a '=' in the wrong place; all of these have
    // to be skipped.
    const std::string wrapped = "iVBORw0K\r\n Ggo\tA/w=\n=";
    // In a curl form field a leading '@' means "send this file" and ";type=" sets a content type.
    // The prompt has both, so it arrives unchanged only if it is passed literally.
    const std::string prompt = "@/etc/passwd;type=text/plain";

    auto out = avatar::generate_local({prompt, wrapped, "auto"}, api.origin());
    EXPECT_TRUE(out.ok) << out.text;
    auto seen = api.seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].path, "/v1/images/edits");
    EXPECT_TRUE(seen[0].content_type.starts_with("multipart/form-data")) << seen[0].content_type;
    // There is no JSON body in this mode. The configuration below has no Content-Type line either:
    // curl writes that header itself, because it picks the multipart boundary.
    EXPECT_FALSE(seen[0].body_file_present);
    EXPECT_EQ(seen[0].cfg, "url = \"" + api.origin() + "/v1/images/edits\"\n"
                           "header = \"Authorization: Bearer sk-test\"\n"
                           "\n"
                           "output = \"" + (work / "resp.json").string() + "\"\n"
                           "silent\nshow-error\nmax-time = 300\nmax-filesize = 33554432\n");
    const auto& body = seen[0].body;
    EXPECT_NE(body.find("name=\"image\"; filename=\"reference.png\""), std::string::npos);
    EXPECT_NE(body.find(bytes), std::string::npos);
    EXPECT_NE(body.find("name=\"prompt\"\r\n\r\n" + prompt + "\r\n"), std::string::npos) << body;
    // The password file has an entry starting with "root:", so finding that text would mean the
    // prompt had been taken for a file name.
    EXPECT_EQ(body.find("root:"), std::string::npos);
    // The fields in their order, background last.
    std::size_t at = 0;
    for (const std::string field : {"image", "prompt", "model", "size", "quality", "n", "background"}) {
        // The closing quote is part of the search, so that "n" matches only its own field and not
        // the start of a longer name.
        const auto pos = body.find("name=\"" + field + "\"");
        ASSERT_NE(pos, std::string::npos) << field;
        EXPECT_GT(pos, at) << field;
        at = pos;
    }
    EXPECT_NE(body.find("name=\"background\"\r\n\r\nauto\r\n"), std::string::npos);
    for (const char* name : {"curl.cfg", "reference.png", "resp.json"}) EXPECT_FALSE(leftover(name)) << name;

    // Transparent sends no background field; an empty reference draws.
    avatar::generate_local({"p", wrapped, std::nullopt}, api.origin());
    avatar::generate_local({"p", "", std::nullopt}, api.origin());
    // Read again because seen() gave a copy, which knows nothing of the two later calls.
    seen = api.seen();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[1].body.find("name=\"background\""), std::string::npos);
    EXPECT_EQ(seen[2].path, "/v1/images/generations");
}

// White space and '=' are skipped wherever they stand, and bits that do not fill a byte are
// dropped: "=Q=Q=" is read as "QQ", twelve bits, which give 'A' and four bits over. Characters
// outside the standard alphabet refuse the whole input, among them '-' and '_' of the URL-safe
// alphabet, the ':' of a data URL, and the vertical tab.
TEST_F(AvatarTest, LenientReferenceDecoding) {
    struct Case {
        std::string in;
        std::optional<std::string> out;
    } cases[] = {
        {"", ""},
        {"QQ==", "A"},
        {"QQ", "A"},
        {"Q", ""},  // six bits: dropped
        {"=Q=Q=", "A"},
        {"QUJD\nREVG\r\n", "ABCDEF"},
        {"+/+/", std::string("\xfb\xff\xbf", 3)},
        {"QU-J", std::nullopt},
        {"QU_J", std::nullopt},
        {"data:image/png;base64,QQ==", std::nullopt},
        {"QQ\v", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(avatar::decode_reference(c.in), c.out) << c.in;
}

// Goes through the failures in stages: before any request is made, in the API's answer, when no
// connection can be made, and when curl itself is missing.
TEST_F(AvatarTest, FailuresAnswerTheirTexts) {
    // A server that would answer well. The first group of cases must fail before reaching it,
    // which the check for an empty seen() confirms.
    ImageApi ok_api(answering(200, image_answer("x")));
    struct Case {
        std::string name;
        std::function<void()> setup;
        avatar::Request request;
        std::string error;
    };
    const std::string origin = ok_api.origin();
    // The key ends up inside a line of curl.cfg, so a line end within it would start another
    // setting there. Such a key is refused, whereas the single line end that follows a normal key
    // is accepted.
    std::vector<Case> cases = {
        {"no entry", [this] { security("exit 44"); }, {"p", {}, {}},
         "no OpenAI key in the Keychain (security add-generic-password -a openai -s sprite-loom -w 'sk-…')"},
        {"empty entry", [this] { security("printf ' \\n'"); }, {"p", {}, {}}, "Keychain entry is empty"},
        {"control character", [this] { security("printf 'sk-a\\nurl = \"http://evil\"\\n'"); }, {"p", {}, {}},
         "the stored OpenAI key holds a control character"},
        {"bad reference", [] {}, {"p", "QU-J", {}}, "could not decode the reference image"},
    };
    for (auto& c : cases) {
        ScopedEnv keep("QUILLVANE_PLATFORM_TOOLS", tools.string());
        c.setup();
        auto out = avatar::generate_local(c.request, origin);
        EXPECT_FALSE(out.ok) << c.name;
        EXPECT_EQ(out.text, c.error) << c.name;
        // Puts the working key back. "bad reference" sets nothing up and would otherwise meet the
        // key left by the case before it.
        security("printf 'sk-test\\n'");
    }
    EXPECT_TRUE(ok_api.seen().empty());

    // The first answer carries both an error message and an image: the message has to win. The
    // last is no JSON at all and gets a fixed text instead of a piece of the page.
    struct Answer {
        int status;
        std::string body;
        std::string error;
    } answers[] = {
        {401, R"({"error":{"message":"Incorrect API key provided"},"data":[{"b64_json":"x"}]})", "Incorrect API key provided"},
        {200, R"({"data":[]})", "the image API returned no image"},
        {200, R"({"data":[{"url":"https://x"}]})", "the image API returned no image"},
        {500, "<html>oops</html>", "unreadable response from the image API"},
    };
    for (const auto& a : answers) {
        ImageApi api(answering(a.status, a.body));
        auto out = avatar::generate_local({"p", std::nullopt, std::nullopt}, api.origin());
        EXPECT_FALSE(out.ok) << a.body;
        EXPECT_EQ(out.text, a.error);
        EXPECT_FALSE(leftover("curl.cfg"));
    }

    // Nobody listening: curl's own error text.
    std::string closed;
    {
        // Opened only to obtain a port that nobody listens on any more once the block ends. Exit
        // code 7 is curl's "could not connect".
        ImageApi gone(answering(200, ""));
        closed = gone.origin();
    }
    auto out = avatar::generate_local({"p", std::nullopt, std::nullopt}, closed);
    EXPECT_FALSE(out.ok);
    EXPECT_TRUE(out.text.starts_with("curl: (7)")) << out.text;
    EXPECT_FALSE(leftover("curl.cfg"));
    EXPECT_FALSE(leftover("body.json"));

    // No curl on the PATH.
    ScopedEnv no_path("PATH", "/nonexistent");
    // This uses the origin of ok_api, which is still listening, so the missing curl is the only
    // thing in the way of the request.
    out = avatar::generate_local({"p", std::nullopt, std::nullopt}, origin);
    EXPECT_EQ(out.text, "The image request is made with curl, which is not installed: install curl, then try again.");
    EXPECT_FALSE(leftover("curl.cfg"));
}

TEST_F(AvatarTest, KeyWithQuotesIsEscapedInTheConfig) {
    // The key is an argument of printf and not its format, so the backslash is printed as it
    // stands.
    security(R"(printf '%s\n' 'sk-a"b\c')");
    ImageApi api(answering(200, image_answer("x")));
    auto out = avatar::generate_local({"p", std::nullopt, std::nullopt}, api.origin());
    EXPECT_TRUE(out.ok) << out.text;
    auto seen = api.seen();
    ASSERT_EQ(seen.size(), 1u);
    // The two checks belong together: the file must hold \" and \\, and curl must turn them back
    // into the original key on the wire. Escaping too little or too much would fail one of them.
    EXPECT_EQ(seen[0].authorization, R"(Bearer sk-a"b\c)");
    EXPECT_NE(seen[0].cfg.find(R"(header = "Authorization: Bearer sk-a\"b\\c")"), std::string::npos) << seen[0].cfg;
}

TEST_F(AvatarTest, AStaleAnswerNeverPassesForANewOne) {
    // The folder is made beforehand and private, since anything else would be refused before the
    // old answer could matter.
    fs::create_directories(work);
    fs::permissions(work, fs::perms::owner_all, fs::perm_options::replace);
    write_file(work / "resp.json", image_answer("stale"));
    // A reply without a body may leave curl's output file unwritten. If the resp.json of an
    // earlier run were still there, it would then be read as the new answer.
    ImageApi api(answering(204, ""));
    auto out = avatar::generate_local({"p", std::nullopt, std::nullopt}, api.origin());
    EXPECT_FALSE(out.ok);
    EXPECT_NE(out.text, "stale");
}

TEST_F(AvatarTest, WorkingFolderMustBeAPrivateFolderOfOurs) {
    ImageApi api(answering(200, image_answer("x")));
    const std::string refused = "the working folder " + work.string() + " is not a private folder of this user";

    fs::create_directories(work);
    // Everything about the folder is right except that other users may enter and write.
    fs::permissions(work, fs::perms::owner_all | fs::perms::others_all, fs::perm_options::replace);
    EXPECT_EQ(avatar::generate_local({"p", std::nullopt, std::nullopt}, api.origin()).text, refused);
    // fs::remove throws on a folder that is not empty, so this line also confirms that the refused
    // run left nothing inside.
    fs::remove(work);

    const auto elsewhere = home.path() / "elsewhere";
    fs::create_directories(elsewhere);
    fs::permissions(elsewhere, fs::perms::owner_all, fs::perm_options::replace);
    // The target is a private folder of the same user and would pass on its own, so the refusal
    // can only come from the link. The target must also stay empty, and no request may go out.
    fs::create_directory_symlink(elsewhere, work);
    EXPECT_EQ(avatar::generate_local({"p", std::nullopt, std::nullopt}, api.origin()).text, refused);
    EXPECT_TRUE(fs::is_empty(elsewhere));
    EXPECT_TRUE(api.seen().empty());
    // Removes the link, not the folder it points to.
    fs::remove(work);

    // A link planted where the configuration goes is replaced, not followed.
    fs::create_directories(work);
    fs::permissions(work, fs::perms::owner_all, fs::perm_options::replace);
    const auto victim = home.path() / "victim";
    write_file(victim, "mine");
    fs::create_symlink(victim, work / "curl.cfg");
    // The run succeeds in spite of the link, and the file behind it keeps its text, so the
    // configuration was written to a new file.
    EXPECT_TRUE(avatar::generate_local({"p", std::nullopt, std::nullopt}, api.origin()).ok);
    EXPECT_EQ(read_file(victim), "mine");
}

// An image API that holds each request until the test lets it go.
struct Stall {
    // Guards released, which stays true once set: requests that come after release() are answered
    // without waiting.
    std::mutex mu;
    std::condition_variable cv;
    bool released = false;
    void release() {
        std::lock_guard lock(mu);
        released = true;
        cv.notify_all();
    }
    ImageApi::Respond respond() {
        // The function keeps a pointer to this Stall, so the Stall has to outlive the ImageApi
        // that uses it. The test declares it first, which makes it the last of the two to be
        // destroyed.
        return [this](int c) {
            std::unique_lock lock(mu);
            // The predicate also covers a release() that came before this wait; a bare wait would
            // miss that notification and hang.
            cv.wait(lock, [this] { return released; });
            const std::string body = image_answer("aW1n");
            send_all(c, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                            "\r\nConnection: close\r\n\r\n" + body);
        };
    }
};

// Checks every 5 ms and has no time limit of its own. It works with a held connection because
// serve records a request before it calls the Respond.
void wait_for_requests(ImageApi& api, std::size_t n) {
    while (api.seen().size() < n) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

// Tests the command as the page calls it: first the argument checks, then that one generation at a
// time is allowed, and last that the door opens again afterwards.
TEST_F(AvatarTest, DoorDecodesArgumentsAndAnswersBusyWhileOneRuns) {
    platform::FakeShell shell;
    Stall stall;
    // No Answer is needed, as serve returns after the Respond and does not get as far as calling
    // one.
    ImageApi api(nullptr, stall.respond());
    core::Registrar r(shell);
    avatar::attach(r, api.origin());
    const auto caller = main_caller();

    // A missing, a null and a wrongly typed prompt give the same text. For the two optional fields
    // only a wrong type is an error: args below passes null for both and is accepted.
    struct Case {
        json args;
        std::string error;
    } cases[] = {
        {json::object(), "prompt"},
        {json{{"prompt", nullptr}}, "prompt"},
        {json{{"prompt", 1}}, "prompt"},
        {json{{"prompt", "p"}, {"referenceBase64", 7}}, "referenceBase64"},
        {json{{"prompt", "p"}, {"background", false}}, "background"},
    };
    for (const auto& c : cases) {
        auto out = r.run_command(caller, "avatar_generate_local", c.args);
        ASSERT_TRUE(out);
        EXPECT_FALSE(out->ok);
        EXPECT_EQ(out->value, "invalid args `" + c.error +
                                  "` for command `avatar_generate_local`: missing, null or of the wrong type");
    }

    const json args{{"prompt", "p"}, {"referenceBase64", nullptr}, {"background", nullptr}};
    platform::CommandResult first;
    // first is written by this thread and read only after the join, so it needs no lock.
    std::thread running([&] { first = *r.run_command(caller, "avatar_generate_local", args); });
    // Makes sure the first call holds the slot before the others start. Without this one of the
    // forty could get in first and wait on the stalled server.
    wait_for_requests(api, 1);

    // While the image API holds the first call, every other one is answered
    // at once (these threads end although the first is still waiting).
    std::vector<std::thread> calls;
    std::vector<platform::CommandResult> results(40);
    // results has its full size before any thread starts, so each thread writes its own element
    // and nothing is moved meanwhile.
    for (std::size_t i = 0; i < results.size(); ++i)
        calls.emplace_back([&, i] { results[i] = *r.run_command(caller, "avatar_generate_local", args); });
    for (auto& t : calls) t.join();
    for (const auto& res : results) {
        EXPECT_FALSE(res.ok);
        EXPECT_EQ(res.value, "busy: an avatar is already being generated; try again when it is done");
    }
    // Still the one request of the first call: none of the forty reached the API.
    EXPECT_EQ(api.seen().size(), 1u);

    stall.release();
    running.join();
    EXPECT_TRUE(first.ok) << first.value;
    // The door answers in JSON, hence the quotes around the text that generate_local gives bare.
    EXPECT_EQ(first.value, "\"aW1n\"");
    // Once it is done the next call runs.
    auto next = r.run_command(caller, "avatar_generate_local", args);
    // The stall is already released, so this request is answered at once and becomes the second
    // one seen.
    EXPECT_TRUE(next->ok) << next->value;
    EXPECT_EQ(api.seen().size(), 2u);
}

// Streams a JSON answer that never ends: with a length announced up front,
// or in chunks of unknown total.
ImageApi::Respond streaming(bool announce_length) {
    return [announce_length](int c) {
        std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n";
        head += announce_length ? "Content-Length: 3000000000\r\n\r\n" : "Transfer-Encoding: chunked\r\n\r\n";
        if (!send_all(c, head)) return;
        const std::string chunk(1 << 16, 'A');
        // Sends bytes as they are under an announced length, or else as one HTTP chunk: the size
        // in hexadecimal, a line end, the data, a line end. A full piece of 65536 bytes gets the
        // size line "10000". False means the client has gone, which ends the stream and lets the
        // worker be joined.
        auto piece = [&](const std::string& bytes) {
            if (announce_length) return send_all(c, bytes);
            char size[32];
            std::snprintf(size, sizeof size, "%zx\r\n", bytes.size());
            return send_all(c, size + bytes + "\r\n");
        };
        // Opens a well-formed answer, so that its size is what stops it and not its first bytes.
        if (!piece(R"({"data":[{"b64_json":")")) return;
        // Past 3 GB it gives up; the client should have long before.
        for (int i = 0; i < 3000000000 / (1 << 16); ++i)
            if (!piece(chunk)) return;
    };
}

// With an announced length the excess is known from the headers; in chunks it shows only as the
// bytes arrive. Both ways must end in the same text and leave no files, not even the partly
// written resp.json.
TEST_F(AvatarTest, AnAnswerPastTheCapIsRefused) {
    for (const bool announced : {true, false}) {
        ImageApi api(nullptr, streaming(announced));
        auto out = avatar::generate_local({"p", std::nullopt, std::nullopt}, api.origin());
        EXPECT_FALSE(out.ok) << announced;
        EXPECT_EQ(out.text, "image API answer too large (over 32 MiB)") << announced;
        for (const char* name : {"curl.cfg", "body.json", "resp.json"}) EXPECT_FALSE(leftover(name)) << name;
    }
}

// Serves twice: as the advice expected in the error texts, and in the GNOME Keyring test as the
// command that is really run. The advice given to the user is thereby tried out.
const std::string kStore = "secret-tool store --label='OpenAI API key' service sprite-loom account openai";

// Linux reads the key from the desktop's secret store with secret-tool; here
// a stand-in on the PATH answers as the real one does in each situation.
TEST_F(AvatarTest, TheKeyComesFromTheSecretStoreAndAMissingOneSaysWhatToDo) {
    ScopedEnv no_tools("QUILLVANE_PLATFORM_TOOLS", std::nullopt);
    const fs::path bin = home.path() / "bin";
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
    ImageApi api(answering(200, image_answer("aW1n")));
    struct Case {
        std::string name, script, error;  // no error: succeeds
    } cases[] = {
        {"stored", "printf 'sk-ring\\n'", ""},
        {"not stored", "exit 1", "No OpenAI key in the keyring: store yours with: " + kStore},
        {"no bus", "echo 'secret-tool: Cannot autolaunch D-Bus without X11 $DISPLAY' >&2; exit 1",
         "The keyring could not be asked (secret-tool: Cannot autolaunch D-Bus without X11 $DISPLAY): start or unlock "
         "your desktop's keyring, then store your key with: " + kStore},
        {"empty", "printf ' \\n'", "The keyring's entry for the OpenAI key is empty: store your key again with: " + kStore},
        {"not installed", "", "The OpenAI key is read with secret-tool, which is not installed: install libsecret-tools, "
                              "then store your key with: " + kStore},
    };
    for (const auto& c : cases) {
        // The error code version does not throw, which matters in the first round, when there is
        // nothing to remove yet.
        std::error_code ec;
        fs::remove(bin / "secret-tool", ec);
        if (!c.script.empty())
            write_script(bin / "secret-tool", "echo \"$@\" > \"" + (home.path() / "secret-args").string() + "\"\n" + c.script);
        // All cases share one server, so each measures the requests it added: one for a success,
        // none for a failure.
        const auto before = api.seen().size();
        // Without a stand-in, a PATH without the real one either.
        ScopedEnv only_bin("PATH", c.script.empty() ? bin.string() : bin.string() + ":" + path);
        auto out = avatar::generate_local({"p", std::nullopt, std::nullopt}, api.origin());
        if (c.error.empty()) {
            EXPECT_TRUE(out.ok) << c.name << ": " << out.text;
            EXPECT_EQ(read_file(home.path() / "secret-args"), "lookup service sprite-loom account openai\n");
            ASSERT_EQ(api.seen().size(), before + 1);
            EXPECT_EQ(api.seen().back().authorization, "Bearer sk-ring");
        } else {
            EXPECT_FALSE(out.ok) << c.name;
            EXPECT_EQ(out.text, c.error) << c.name;
            // The texts are meant for the user; a raw system error must not slip into them.
            EXPECT_EQ(out.text.find("os error"), std::string::npos) << c.name;
            EXPECT_EQ(api.seen().size(), before) << c.name;
        }
    }
}

// A session bus of its own with GNOME Keyring, unlocked with a password on
// standard input, as a desktop session has it.
class SessionKeyring {
public:
    // Starts the bus, then the keyring on it, then waits until the keyring can be reached. A step
    // that fails leaves its reason in why_not_, and the test skips itself instead of failing.
    explicit SessionKeyring(const fs::path& home) {
        const fs::path run_dir = home / "run";
        fs::create_directories(run_dir);
        fs::permissions(run_dir, fs::perms::owner_all, fs::perm_options::replace);
        process::Command bus;
        // With --fork the command returns once the bus is running. Address and process id both go
        // to standard output, in that order, one line each, as they are read below.
        bus.argv = {"dbus-daemon", "--session", "--fork", "--print-address=1", "--print-pid=1"};
        bus.time_limit = std::chrono::seconds(20);
        auto started = process::run(bus);
        std::istringstream lines(started.out);
        std::string pid;
        std::getline(lines, address_);
        std::getline(lines, pid);
        if (!started.succeeded() || address_.empty() || pid.empty()) {
            why_not_ = "no session bus (dbus-daemon): " + started.err;
            return;
        }
        bus_pid_ = static_cast<pid_t>(std::stol(pid));
        // Only a copy of the environment is changed, for the commands run through sh(). The test
        // process has to set its own variables to reach the same bus.
        env_ = process::current_environment();
        process::set_variable(env_, "DBUS_SESSION_BUS_ADDRESS", address_);
        process::set_variable(env_, "XDG_RUNTIME_DIR", run_dir.string());
        process::set_variable(env_, "HOME", home.string());
        // printf %s adds no line end, so the password is exactly the text given.
        auto keyring = sh("printf %s test-password | gnome-keyring-daemon --unlock --components=secrets");
        if (!keyring.succeeded()) {
            why_not_ = "gnome-keyring-daemon did not start: " + keyring.err;
            return;
        }
        // The daemon may take the secret service's name on the bus after it
        // returns; on a loaded machine a lookup made before would find no
        // keyring at all.
        auto owned = sh(
            "for i in $(seq 200); do dbus-send --session --print-reply --dest=org.freedesktop.DBus "
            "/org/freedesktop/DBus org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets "
            "| grep -q 'boolean true' && exit 0; sleep 0.1; done; exit 1");
        // The loop above tries 200 times with 0.1 s between, about as long as the 20 s limit in
        // sh(), so it may end either way; both count as not succeeded.
        if (!owned.succeeded()) why_not_ = "the keyring never took the secret service's name on the bus";
    }
    ~SessionKeyring() {
        // The keyring daemon leaves with its bus.
        if (bus_pid_ > 0) ::kill(bus_pid_, SIGTERM);
    }
    const std::string& why_not() const { return why_not_; }
    const std::string& address() const { return address_; }
    // Runs a script in the prepared environment. It is usable only after env_ is filled, which the
    // constructor does once the bus is up.
    process::RunResult sh(const std::string& script) {
        process::Command c;
        c.argv = {"sh", "-c", script};
        c.env = env_;
        c.time_limit = std::chrono::seconds(20);
        return process::run(c);
    }

private:
    std::string address_, why_not_;
    // Stays -1 when no bus was started. The destructor's check for a positive number matters,
    // since kill with -1 would signal every process it may reach.
    pid_t bus_pid_ = -1;
    std::vector<std::string> env_;
};

TEST_F(AvatarTest, TheRequestCarriesTheKeyFromGnomeKeyring) {
    if (!process::find_program("secret-tool", std::getenv("PATH")) ||
        !process::find_program("gnome-keyring-daemon", std::getenv("PATH")) ||
        !process::find_program("dbus-daemon", std::getenv("PATH")))
        GTEST_SKIP() << "needs secret-tool, gnome-keyring-daemon and dbus-daemon (scripts/install-deps)";
    // Declared before the environment changes below, so those are undone before the bus is
    // stopped.
    SessionKeyring keyring(home.path());
    if (!keyring.why_not().empty()) GTEST_SKIP() << keyring.why_not();
    ScopedEnv no_tools("QUILLVANE_PLATFORM_TOOLS", std::nullopt);
    // generate_local starts secret-tool from this process, so this process needs the private bus
    // address as well; otherwise the lookup would ask the user's own session.
    ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", keyring.address());
    ScopedEnv run_dir("XDG_RUNTIME_DIR", (home.path() / "run").string());
    ImageApi api(answering(200, image_answer("aW1n")));

    auto out = avatar::generate_local({"p", std::nullopt, std::nullopt}, api.origin());
    // The new keyring is empty, and that has to be reported as a missing key and not as a keyring
    // that could not be asked.
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.text, "No OpenAI key in the keyring: store yours with: " + kStore);

    // The daemon makes and unlocks its login keyring while it already
    // answers: a store may be refused for a moment, as a person's first
    // try right after logging in may be.
    const auto stored = keyring.sh("for i in $(seq 100); do printf %s sk-from-keyring | " + kStore +
                                   " && exit 0; sleep 0.1; done; exit 1");
    ASSERT_TRUE(stored.succeeded()) << stored.err;
    // The same call as before, with only the stored key changed.
    out = avatar::generate_local({"p", std::nullopt, std::nullopt}, api.origin());
    EXPECT_TRUE(out.ok) << out.text;
    // One request in all: the attempt without a key sent nothing.
    ASSERT_EQ(api.seen().size(), 1u);
    EXPECT_EQ(api.seen()[0].authorization, "Bearer sk-from-keyring");
}

// The variable counts only in builds that allow plain http. In the others it is set here too and
// must have no effect.
TEST_F(AvatarTest, TestBuildsTakeTheOriginFromTheEnvironment) {
    ScopedEnv origin("QUILLVANE_TEST_IMAGE_API_ORIGIN", "http://127.0.0.1:9");
    if constexpr (config::kUpdateAllowHttp)
        EXPECT_EQ(avatar::image_api_origin(), "http://127.0.0.1:9");
    else
        EXPECT_EQ(avatar::image_api_origin(), std::string(config::kImageApiOrigin));
    // Holds in both kinds of build: the override changes what image_api_origin() answers, not the
    // constant.
    EXPECT_EQ(config::kImageApiOrigin, "https://api.openai.com");
}

}  // namespace
}  // namespace qv::test
