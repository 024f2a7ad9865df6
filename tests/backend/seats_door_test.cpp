// The seats' door on the recording shell: what it registers, which requests
// it answers and with what.
#include <memory>

#include <nlohmann/json.hpp>

#include "core/door.h"
#include "platform/shell.h"
#include "seats/door.h"
#include "seats_support.h"

namespace qv::test {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// The door is attached in the constructor, so each test body starts with the events and the
// command registered. A test that needs seats on disk before that moment has to use SeatsTest and
// attach the door itself.
class SeatsDoorTest : public SeatsTest {
protected:
    // Declared before the registrar, which is built on it: members are destroyed in reverse order,
    // so the shell is still there when the registrar goes.
    platform::FakeShell shell;
    // Held by pointer so that fire_all can destroy it in the middle of a test.
    std::unique_ptr<core::Registrar> registrar = std::make_unique<core::Registrar>(shell);
    platform::Caller caller = main_caller();

    SeatsDoorTest() { seats::attach(*registrar); }

    // Fires the events, then lets the seats' worker finish everything queued
    // (it drains before it goes) and answers what was emitted.
    std::vector<platform::FakeShell::Emitted> fire_all(
        const std::vector<std::pair<std::string, std::string>>& events) {
        // The events only queue work, so the order given here is the order in which the worker
        // answers.
        for (const auto& [name, payload] : events) shell.fire_page_event(caller, name, payload);
        // After this the registrar is null, so a test can call fire_all once and must use the
        // registrar before it. The wait happens inside the call, so environment overrides made by
        // the test still hold while the worker runs.
        registrar.reset();
        return shell.take_emitted();
    }
};

TEST_F(SeatsDoorTest, RegistersItsEventsInOrderAndTheRenameCommand) {
    // Compares the whole list, so an added, missing or moved event fails here.
    EXPECT_EQ(registrar->events(), (std::vector<std::string>{"staff-agent-create", "seat-files-list", "seat-app-content",
                                                             "seat-avatar-save", "seat-avatar-content"}));
    EXPECT_TRUE(registrar->has_command("set_seat_name"));
}

TEST_F(SeatsDoorTest, RenameCommandDecodesItsOwnArguments) {
    const auto s = seat("agent-1", "---\nname: Unnamed\n---\n");
    // On failure value is the error text as it stands; on success it is the result written as
    // JSON, here null for a rename that has nothing to return. An unknown member such as extra is
    // ignored. The array shows that the command takes no positional form: dir is reported missing
    // although two strings were sent.
    struct Case {
        json args;
        bool ok;
        std::string value;
    } cases[] = {
        {json{{"dir", s.string()}}, false,
         "invalid args `name` for command `set_seat_name`: missing, null or of the wrong type"},
        {json{{"dir", s.string()}, {"name", nullptr}}, false,
         "invalid args `name` for command `set_seat_name`: missing, null or of the wrong type"},
        {json{{"dir", 5}, {"name", "n"}}, false,
         "invalid args `dir` for command `set_seat_name`: missing, null or of the wrong type"},
        {json::array({s.string(), "n"}), false,
         "invalid args `dir` for command `set_seat_name`: missing, null or of the wrong type"},
        {json{{"dir", s.string()}, {"name", "Bob\nx"}}, false, "name cannot contain a line break or control character"},
        {json{{"dir", s.string()}, {"name", "Bob"}, {"extra", 1}}, true, "null"},
    };
    for (const auto& c : cases) {
        auto r = registrar->run_command(caller, "set_seat_name", c.args);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->ok, c.ok) << c.args;
        EXPECT_EQ(r->value, c.value) << c.args;
    }
    // Only the last case is accepted, so Bob here comes from it; the name with a line break in it
    // left no trace.
    EXPECT_EQ(read_file(s / "character.md"), "---\nname: Bob\n---\n");
}

TEST_F(SeatsDoorTest, CreateAnswersWhateverThePayload) {
    ScopedEnv path("PATH", "/nonexistent");  // no git: the seat comes all the same
    // The second payload cannot be parsed and still yields a seat, because creation takes nothing
    // from the request.
    auto out = fire_all({{"staff-agent-create", "{}"}, {"staff-agent-create", "not json"}});
    ASSERT_EQ(out.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(out[i].event, "staff-agent-created");
        // Parsed only to look up values. nlohmann's json sorts its keys, so the order of the keys
        // has to be checked on the raw text further down.
        const auto j = json::parse(out[i].payload);
        // The first request gets agent-1 and the second agent-2, so the two ran one after the
        // other and did not compete for one name.
        EXPECT_EQ(j["dir"], (root / ("agent-" + std::to_string(i + 1))).string());
        EXPECT_EQ(j["name"], "Unnamed");
        EXPECT_EQ(j["born"], false);
    }
    // The item's keys keep their declared order.
    EXPECT_TRUE(out[0].payload.starts_with(R"({"harness":"","type":"agent","name":"Unnamed",)")) << out[0].payload;
}

TEST_F(SeatsDoorTest, CreateSaysWhyNoSeatCame) {
    // Lives to the end of the test and so covers the worker's run inside fire_all, where HOME is
    // looked up.
    ScopedEnv no_home("HOME", std::nullopt);
    auto out = fire_all({{"staff-agent-create", "{}"}});
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].payload, R"({"error":"there is no home folder to keep seats in"})");
}

TEST_F(SeatsDoorTest, CreateSaysWhenEveryNameIsTaken) {
    fs::create_directories(root);
    // Empty plain files are enough, since a name is taken by whatever bears it. All 999 are used
    // here, so the very first request fails.
    for (int n = 1; n <= 999; ++n) write_file(root / ("agent-" + std::to_string(n)), "");
    auto out = fire_all({{"staff-agent-create", "{}"}});
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].payload, R"({"error":"all 999 seat names are taken"})");
}

TEST_F(SeatsDoorTest, SeatEventsEchoTheRequestAndAnswerInOrder) {
    const auto s = seat("agent-1");
    write_file(s / "app" / "index.html", "<b>app</b>");
    // A valid but roundabout path. The reply has to repeat it letter for letter, so that the page
    // can match an answer to its request.
    const std::string dir = (root / "agent-1" / ".." / "agent-1").string();  // echoed as sent
    // App paths are answered in resolved form, unlike dir, so the expected path is made canonical
    // in case the temporary folder is reached through a link.
    const std::string index = (fs::canonical(s) / "app" / "index.html").string();
    // The portrait events build on one another: the first read finds none, the first save stores
    // one, the second save is refused for its line break, and the last read must still return the
    // stored one.
    auto out = fire_all({
        {"seat-files-list", json{{"dir", dir}}.dump()},
        {"seat-files-list", json::array({"/nowhere"}).dump()},  // positional form
        {"seat-app-content", json{{"path", index}}.dump()},
        {"seat-app-content", json{{"path", "/etc/passwd"}}.dump()},
        {"seat-avatar-content", json{{"dir", dir}}.dump()},
        {"seat-avatar-save", json{{"dir", dir}, {"base64", "Zm9v"}}.dump()},
        {"seat-avatar-save", json{{"dir", dir}, {"base64", "Zm9v\n"}}.dump()},
        {"seat-avatar-content", json{{"dir", dir}}.dump()},
    });
    // Pairs of event and payload let one comparison check names, texts, order and count together.
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& e : out) got.emplace_back(e.event, e.payload);
    // Having nothing is not an error: a seat without a portrait gets null alone, and an unknown
    // folder gets an empty list. A refused request carries an error member beside its null or
    // false.
    EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{
                       {"seat-files-list-result", R"({"dir":)" + json(dir).dump() + R"(,"apps":[{"name":"App","path":)" +
                                                      json(index).dump() + "}]}"},
                       {"seat-files-list-result", R"({"dir":"/nowhere","apps":[]})"},
                       {"seat-app-content-result", R"({"path":)" + json(index).dump() + R"(,"html":"<b>app</b>"})"},
                       {"seat-app-content-result",
                        R"({"path":"/etc/passwd","html":null,"error":"the app lies outside the staff folder"})"},
                       {"seat-avatar-content-result", R"({"dir":)" + json(dir).dump() + R"(,"base64":null})"},
                       {"seat-avatar-save-result", R"({"dir":)" + json(dir).dump() + R"(,"ok":true})"},
                       {"seat-avatar-save-result",
                        R"({"dir":)" + json(dir).dump() + R"(,"ok":false,"error":"the portrait is not valid Base64"})"},
                       {"seat-avatar-content-result", R"({"dir":)" + json(dir).dump() + R"(,"base64":"Zm9v"})"},
                   }));
}

TEST_F(SeatsDoorTest, InvalidRequestsGetNoReply) {
    const auto s = seat("agent-1");
    // Already quoted and escaped, so it can be pasted into raw JSON text. The payloads are written
    // by hand because a json object cannot hold the same key twice.
    const std::string d = json(s.string()).dump();
    // The seat exists, so requests that name it stay unanswered because of their form alone. In
    // positional form the number of values has to match too: none or two are refused where one is
    // expected.
    auto out = fire_all({
        {"seat-files-list", "not json"},
        {"seat-files-list", "{}"},
        {"seat-files-list", R"({"dir":null})"},
        {"seat-files-list", R"({"dir":5})"},
        {"seat-files-list", R"({"dir":)" + d + R"(,"dir":)" + d + "}"},  // a member twice
        {"seat-files-list", R"({"dir":)" + d + "} x"},                   // text after the value
        {"seat-files-list", "[]"},
        {"seat-files-list", "[" + d + "," + d + "]"},                    // too many fields
        {"seat-app-content", R"({"dir":"x"})"},
        {"seat-avatar-content", "[5]"},
        {"seat-avatar-save", R"({"dir":)" + d + "}"},
        {"seat-avatar-save", "[" + d + "]"},
        {"seat-avatar-save", R"({"dir":)" + d + R"(,"base64":null})"},
    });
    // The message is evaluated only when the check fails, so out[0] is not touched while the list
    // is empty.
    EXPECT_TRUE(out.empty()) << out.size() << " replies, first " << out[0].event;
    EXPECT_FALSE(exists(s / "avatar.png"));
}

// The seats' door brings the seats up to date before it registers anything:
// a seat left at an older level has its updates queued and is marked
// current once the door is in, and nothing is left for a page request to
// race with.
TEST_F(SeatsTest, TheDoorMigratesTheSeatsBeforeItListens) {
    // The seat has to exist before the door is attached, so this test uses the plain fixture and
    // builds its own shell and registrar.
    const auto s = seat("agent-7", "---\nname: Ada\n---\nYou are Ada.\n");
    // One level behind, so exactly one step is due: from 3 to 4, which leaves update004.md as the
    // note.
    write_file(s / ".update_version", "3");
    platform::FakeShell shell;
    core::Registrar registrar{shell};
    seats::attach(registrar);
    // Read straight after attach, with no wait for a worker, so the migration must have finished
    // before attach returned.
    EXPECT_EQ(read_file(s / ".update_version"), "4");
    EXPECT_TRUE(exists(s / "update004.md"));
    EXPECT_TRUE(exists(s / "mechanics.md"));
    EXPECT_FALSE(registrar.events().empty());
}

}  // namespace
}  // namespace qv::test
