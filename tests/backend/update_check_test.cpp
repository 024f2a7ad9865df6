// The check road against a real HTTP server on loopback: manifest, archive,
// signature, and every way they can be wrong.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "update_support.h"
#include "updater/check.h"

namespace qv::updater {
namespace {

using test::KeyPair;
using test::LoopbackServer;
using test::Route;
using test::TempDir;

// The platforms value goes in exactly as the caller built it, so a test can leave members out of
// an entry or give it the wrong type. Documents whose top level must be faulty are built by hand
// in the tests instead.
std::string manifest(const std::string& version, const nlohmann::json& platforms) {
    return nlohmann::json{{"version", version}, {"notes", "n"}, {"pub_date", "2026-01-01T00:00:00Z"}, {"platforms", platforms}}
        .dump();
}

// Members are built in declaration order: both keys are made inside dir, so dir has to come first
// and is destroyed last. GoogleTest builds a new fixture for each test, so changed settings and
// routes do not carry over.
class UpdateCheck : public ::testing::Test {
protected:
    TempDir dir{"qv-update"};
    KeyPair key{dir.path(), "release"};
    KeyPair other{dir.path(), "other"};
    LoopbackServer server;
    Settings settings;
    std::string archive = "the new bundle's bytes";

    UpdateCheck() {
        settings.endpoint = server.url("/downloads/latest.json");
        settings.pubkey = key.pubkey();
        // The loopback server speaks plain http, which the updater refuses unless this is set.
        // OnlyHttpsUnlessHttpIsAllowed turns it off again.
        settings.allow_http = true;
        settings.current_version = "0.2.54";
        settings.user_agent = "quillvane/0.2.54";
        // A short limit keeps the stalled-server test to a few seconds.
        settings.stall_seconds = 1;
        // The macOS keys, with the bundle type's tried first.
        settings.target = "darwin-aarch64";
        settings.bundle_type = "app";
    }

    // Serves a manifest offering `version` with the archive under /a.tar.gz.
    void offer(const std::string& version, const std::string& sig, const std::string& key_name = "darwin-aarch64") {
        // Both routes are replaced on every call, so a test that wants a faulty archive must call
        // offer first and override /a.tar.gz afterwards. The default key is the plain one although
        // bundle_type is set, so tests that use it also go through the fallback from
        // "darwin-aarch64-app".
        server.route("/downloads/latest.json",
                     {.body = manifest(version, {{key_name, {{"url", server.url("/a.tar.gz")}, {"signature", sig}}}})});
        server.route("/a.tar.gz", {.body = archive});
    }

    // The whole road: check, then download; "" when something was verified.
    std::string road(UpdateRecord* record = nullptr) {
        // The prefix of the returned text tells which half failed: "check: " means that no offer
        // came out, "download: " that the offer was fine but its bytes were not fetched or did not
        // verify. Tests rely on these prefixes to show how far the road went.
        auto result = check(settings);
        if (auto* f = std::get_if<Failure>(&result)) return "check: " + f->error;
        if (std::holds_alternative<UpToDate>(result)) return "up to date";
        const auto& offer = std::get<Offer>(result).record;
        // Copied before the download, so the caller sees which entry was chosen even if fetching
        // it fails.
        if (record) *record = offer;
        auto d = download(settings, offer);
        if (!d.bytes) return "download: " + d.error;
        return std::string(d.bytes->begin(), d.bytes->end()) == archive ? "" : "wrong bytes";
    }
};

TEST_F(UpdateCheck, DownloadsAndVerifiesANewerRelease) {
    // Here the signature text is base64-encoded once more, while the other tests pass the output
    // of key.sign as it is. Both forms have to verify.
    offer("0.3.0", test::base64_of(key.sign(archive)));
    UpdateRecord record;
    EXPECT_EQ(road(&record), "");
    EXPECT_EQ(record.version, "0.3.0");
    EXPECT_EQ(record.current_version, "0.2.54");
    EXPECT_EQ(record.target, "darwin-aarch64");
    const auto seen = server.requests();
    // An assertion that stops the test, because the lines below index both requests.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].path, "/downloads/latest.json");
    EXPECT_EQ(seen[0].accept, "application/json");
    EXPECT_EQ(seen[0].user_agent, "quillvane/0.2.54");
    EXPECT_EQ(seen[1].path, "/a.tar.gz");
    EXPECT_EQ(seen[1].accept, "application/octet-stream");
}

TEST_F(UpdateCheck, PrefersTheBundleTypeKeyAndFallsBackToThePlainOne) {
    // One signature over the bytes of /a.tar.gz serves both entries. If the plain key were taken
    // first, "other bytes" would be downloaded and fail to verify, so an empty result already
    // proves the choice. The linux entry has an unusable url and signature: entries for other
    // platforms must not spoil the check.
    const std::string sig = key.sign(archive);
    server.route("/b.tar.gz", {.body = "other bytes"});
    server.route("/a.tar.gz", {.body = archive});
    server.route("/downloads/latest.json",
                 {.body = manifest("0.3.0", {{"darwin-aarch64", {{"url", server.url("/b.tar.gz")}, {"signature", sig}}},
                                             {"darwin-aarch64-app", {{"url", server.url("/a.tar.gz")}, {"signature", sig}}},
                                             {"linux-x86_64", {{"url", "x"}, {"signature", "y"}}}})});
    UpdateRecord record;
    EXPECT_EQ(road(&record), "");
    EXPECT_EQ(record.target, "darwin-aarch64-app");

    // This replaces the manifest by one without the "-app" entry, so only the plain key is left to
    // find.
    offer("0.3.0", sig, "darwin-aarch64");
    EXPECT_EQ(road(&record), "");
    EXPECT_EQ(record.target, "darwin-aarch64");
}

TEST_F(UpdateCheck, NothingNewerIsUpToDate) {
    // The same version, an older patch, a pre-release and an older minor version. In semantic
    // versioning 0.2.54-rc.1 comes before 0.2.54, and 0.1.99 is older than 0.2.54 because the
    // minor number is compared before the patch.
    for (const char* v : {"0.2.54", "0.2.53", "0.2.54-rc.1", "0.1.99"}) {
        offer(v, key.sign(archive));
        EXPECT_EQ(road(), "up to date") << v;
    }
    // A 204 carries no manifest at all and still counts as up to date, not as a failure.
    server.route("/downloads/latest.json", {.status = 204, .reason = "No Content"});
    EXPECT_EQ(road(), "up to date");
    EXPECT_EQ(server.hits("/a.tar.gz"), 0u);
}

TEST_F(UpdateCheck, EveryBadManifestIsAFailedCheck) {
    const std::string sig = key.sign(archive);
    // A well-formed entry, so each case that uses it has only the fault it is named after. Its url
    // is not the test server's, and a check that wrongly accepted the manifest would show up as
    // "download: " instead of "check: ".
    const nlohmann::json good_entry = {{"url", "http://127.0.0.1:1/a"}, {"signature", sig}};
    struct Case {
        const char* what;
        std::string body;
        const char* error_part;
    };
    // The body must be one JSON object and nothing more: text after a valid object is refused, and
    // so is a repeated "version", rather than letting one of the two win. The list {1, 2} becomes
    // a JSON array because its elements are not name and value pairs. A signature that cannot be
    // decoded already fails the check, before any download. A pub_date of the wrong type fails
    // too.
    const Case cases[] = {
        {"not JSON", "<html>oops</html>", "not a JSON object"},
        {"trailing text", manifest("0.3.0", {{"darwin-aarch64", good_entry}}) + " x", "not a JSON object"},
        {"an array", "[]", "not a JSON object"},
        {"no version", nlohmann::json{{"platforms", {{"darwin-aarch64", good_entry}}}}.dump(), "\"version\""},
        {"version a number", nlohmann::json{{"version", 3}, {"platforms", nlohmann::json::object()}}.dump(), "\"version\""},
        {"malformed version", manifest("v0.3.0", {{"darwin-aarch64", good_entry}}), "not a semantic version"},
        {"no platforms", nlohmann::json{{"version", "0.3.0"}}.dump(), "\"platforms\""},
        {"platforms not an object", nlohmann::json{{"version", "0.3.0"}, {"platforms", {1, 2}}}.dump(), "not an object"},
        {"lacks the platform", manifest("0.3.0", {{"linux-x86_64", good_entry}}), "offers nothing for darwin-aarch64"},
        {"entry without url", manifest("0.3.0", {{"darwin-aarch64", {{"signature", sig}}}}), "\"url\""},
        {"entry not an object", manifest("0.3.0", {{"darwin-aarch64", "x"}}), "\"url\""},
        {"undecodable signature",
         manifest("0.3.0", {{"darwin-aarch64", {{"url", "http://127.0.0.1:1/a"}, {"signature", "@@not base64@@"}}}}),
         "signature"},
        {"repeated member", R"({"version":"0.3.0","version":"0.4.0","platforms":{}})", "not a JSON object"},
        {"pub_date of the wrong type", nlohmann::json{{"version", "0.3.0"}, {"pub_date", 1}, {"platforms", {{"darwin-aarch64", good_entry}}}}.dump(), "\"pub_date\""},
    };
    for (const auto& c : cases) {
        server.route("/downloads/latest.json", {.body = c.body});
        const std::string result = road();
        EXPECT_TRUE(result.starts_with("check: ")) << c.what << ": " << result;
        EXPECT_NE(result.find(c.error_part), std::string::npos) << c.what << ": " << result;
    }
    EXPECT_EQ(server.hits("/a.tar.gz"), 0u);
}

TEST_F(UpdateCheck, EveryBadAnswerIsAFailedCheck) {
    const std::string sig = key.sign(archive);
    struct Case {
        const char* what;
        std::string manifest_path;  // "" for the normal manifest
        Route manifest_route;
        Route archive_route;
        std::string sig;
        const char* error_part;
    };
    // Takes the signature as a parameter, so the signature cases differ from the good manifest in
    // that one value.
    const auto good_manifest = [&](const std::string& s) {
        return manifest("0.3.0", {{"darwin-aarch64", {{"url", server.url("/a.tar.gz")}, {"signature", s}}}});
    };
    // The archive has 22 bytes, so the truncated one announces 72 and the connection ends 50
    // short; the error must then name the host. A signature by the right key over other bytes
    // "does not match", while one by a different key is reported as "another key", so the two
    // mistakes can be told apart. The tampered archive is the signed one with a single byte added.
    const Case cases[] = {
        {"manifest 404", "", {.status = 404, .reason = "Not Found", .body = "no"}, {.body = archive}, sig, "404 Not Found"},
        {"manifest 500", "", {.status = 500, .reason = "Internal Server Error", .body = "x"}, {.body = archive}, sig, "500"},
        {"archive 404", "", {.body = good_manifest(sig)}, {.status = 404, .reason = "Not Found"}, sig,
         "Download request failed with status: 404 Not Found"},
        {"archive 500", "", {.body = good_manifest(sig)}, {.status = 500, .reason = "Oops"}, sig,
         "Download request failed with status: 500 Oops"},
        {"truncated archive", "", {.body = good_manifest(sig)}, {.body = archive, .content_length = archive.size() + 50}, sig, "127.0.0.1"},
        {"truncated manifest", "", {.body = good_manifest(sig), .content_length = good_manifest(sig).size() + 9}, {.body = archive}, sig, "127.0.0.1"},
        {"wrong signature", "", {.body = good_manifest(key.sign("other bytes"))}, {.body = archive}, "", "does not match"},
        {"signature from another key", "", {.body = good_manifest(other.sign(archive))}, {.body = archive}, "", "another key"},
        {"tampered archive", "", {.body = good_manifest(sig)}, {.body = archive + "!"}, sig, "does not match"},
    };
    for (const auto& c : cases) {
        // Both routes are set in every round, so no case inherits an answer from the one before.
        server.route("/downloads/latest.json", c.manifest_route);
        server.route("/a.tar.gz", c.archive_route);
        const std::string result = road();
        EXPECT_TRUE(result.starts_with("check: ") || result.starts_with("download: ")) << c.what << ": " << result;
        EXPECT_NE(result.find(c.error_part), std::string::npos) << c.what << ": " << result;
    }
}

TEST_F(UpdateCheck, FollowsRedirectsForTheManifestAndTheArchive) {
    const std::string sig = key.sign(archive);
    // The first Location is a bare path, which has to be resolved against the endpoint; the one
    // for the archive is a full url. The hit counts show that each final target was fetched once.
    server.route("/downloads/latest.json", {.status = 302, .reason = "Found", .headers = {{"Location", "/real.json"}}});
    server.route("/real.json", {.body = manifest("0.3.0", {{"darwin-aarch64", {{"url", server.url("/moved")}, {"signature", sig}}}})});
    server.route("/moved", {.status = 301, .reason = "Moved", .headers = {{"Location", server.url("/a.tar.gz")}}});
    server.route("/a.tar.gz", {.body = archive});
    EXPECT_EQ(road(), "");
    EXPECT_EQ(server.hits("/real.json"), 1u);
    EXPECT_EQ(server.hits("/a.tar.gz"), 1u);
}

TEST_F(UpdateCheck, EndlessRedirectsFail) {
    // The route redirects to itself, so the check can only return if it gives up by itself.
    server.route("/downloads/latest.json", {.status = 302, .reason = "Found", .headers = {{"Location", "/downloads/latest.json"}}});
    EXPECT_TRUE(road().starts_with("check: "));
}

TEST_F(UpdateCheck, OnlyHttpsUnlessHttpIsAllowed) {
    offer("0.3.0", key.sign(archive));
    settings.allow_http = false;
    const std::string result = road();
    EXPECT_NE(result.find("https"), std::string::npos) << result;
    EXPECT_TRUE(server.requests().empty());

    // An https manifest may not hand out an http archive either.
    UpdateRecord record;
    // The record is filled by hand because check already refuses the http endpoint and never gets
    // as far as an offer. Download must therefore test the scheme of the archive's url itself,
    // before it connects.
    record.url = server.url("/a.tar.gz");
    record.signature = key.sign(archive);
    auto d = download(settings, record);
    EXPECT_FALSE(d.bytes);
    EXPECT_NE(d.error.find("only https"), std::string::npos) << d.error;
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(UpdateCheck, WithoutAKeyNothingIsFetched) {
    offer("0.3.0", key.sign(archive));
    // The missing key has to be noticed before the first request, not when the archive is
    // verified.
    settings.pubkey = "";
    EXPECT_NE(road().find("no update public key"), std::string::npos);
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(UpdateCheck, OversizedAnswersAreRefused) {
    const std::string sig = key.sign(archive);
    // The archive has 22 bytes against a limit of 10. The first and last cases can be refused by
    // their announced length. The second announces 5 and the third announces nothing, so for them
    // the length header cannot reveal the excess. The test asks for a failed download in each
    // case, not for a certain reason.
    settings.max_archive_bytes = 10;
    struct Case {
        const char* what;
        Route archive_route;
    };
    const Case cases[] = {
        {"announced too large", {.body = archive}},
        {"announced small, sent large", {.body = archive, .content_length = 5}},
        {"chunked, no length", {.body = archive, .chunked = true}},
        {"huge Content-Length", {.body = "x", .content_length = 600ull << 20}},
    };
    for (const auto& c : cases) {
        offer("0.3.0", sig);
        server.route("/a.tar.gz", c.archive_route);
        const std::string result = road();
        EXPECT_TRUE(result.starts_with("download: ")) << c.what << ": " << result;
    }
    // With the limit at 512 MiB the same chunked answer passes, so it was the size that was
    // refused and not the missing length.
    settings.max_archive_bytes = 512ull << 20;
    offer("0.3.0", sig);
    server.route("/a.tar.gz", {.body = archive, .chunked = true});
    EXPECT_EQ(road(), "");
}

TEST_F(UpdateCheck, StalledServersAreAbandoned) {
    const std::string sig = key.sign(archive);
    offer("0.3.0", sig);
    // The archive is tried first, while the manifest still works. Once the manifest route is
    // silent, the road ends in the check and would not reach the archive.
    server.route("/a.tar.gz", {.body = archive, .stall = true});
    EXPECT_TRUE(road().starts_with("download: "));
    server.route("/downloads/latest.json", {.silent = true});
    EXPECT_TRUE(road().starts_with("check: "));
}

// A server that drips just above the stall limit once held a download slot
// for minutes; each request now ends at its own deadline as a failed check.
TEST_F(UpdateCheck, DrippingServersEndAtTheRequestsDeadline) {
    const std::string sig = key.sign(archive);
    settings.manifest_deadline = std::chrono::milliseconds(200);
    server.route("/downloads/latest.json",
                 {.body = manifest("0.3.0", {{"darwin-aarch64", {{"url", server.url("/a.tar.gz")}, {"signature", sig}}}}),
                  .drip = true});
    std::string result = road();
    EXPECT_TRUE(result.starts_with("check: ")) << result;
    EXPECT_NE(result.find("did not finish within 200 ms"), std::string::npos) << result;

    // Restores a working manifest so that the road reaches the download. The long body of the
    // archive is not what was signed, but the deadline has to end the transfer before that
    // matters, as the error text shows.
    offer("0.3.0", sig);
    settings.archive_deadline = std::chrono::milliseconds(200);
    server.route("/a.tar.gz", {.body = std::string(4000, 'x'), .drip = true});
    result = road();
    EXPECT_TRUE(result.starts_with("download: ")) << result;
    EXPECT_NE(result.find("did not finish within 200 ms"), std::string::npos) << result;

    // The test shortened both deadlines, so the defaults are pinned here separately.
    EXPECT_EQ(Settings{}.manifest_deadline, std::chrono::seconds(30));
    EXPECT_EQ(Settings{}.archive_deadline, std::chrono::minutes(10));
}

TEST_F(UpdateCheck, ACancelledTransferEnds) {
    settings.stall_seconds = 0;  // no stall limit: only the cancel ends it
    server.route("/downloads/latest.json", {.silent = true});
    // Shared by two threads, hence atomic. The canceller waits until the server has seen the
    // request, so the flag is raised during the transfer and not before it starts.
    std::atomic<bool> cancel{false};
    std::thread canceller([&] {
        while (server.hits("/downloads/latest.json") == 0) std::this_thread::yield();
        cancel = true;
    });
    auto result = check(settings, &cancel);
    // Joined before the assertions: ASSERT_TRUE returns from the test on failure, and destroying a
    // thread that is still joinable ends the whole process.
    canceller.join();
    ASSERT_TRUE(std::holds_alternative<Failure>(result));
    EXPECT_NE(std::get<Failure>(result).error.find("cancelled"), std::string::npos);
}

}  // namespace
}  // namespace qv::updater
