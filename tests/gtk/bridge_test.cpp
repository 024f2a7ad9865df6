// The real bridge, without a display: what the back end emits reaches its own
// listeners, and only text of unknown origin is parsed on the way out.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "platform/gtk/bridge.h"
#include "platform/gtk/script_text.h"

namespace qv::platform::gtk {
namespace {

struct Heard {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::string> payloads;

    bool wait_for(std::size_t n) {
        std::unique_lock lock(mu);
        return cv.wait_for(lock, std::chrono::seconds(10), [&] { return payloads.size() >= n; });
    }
};

TEST(BridgeEmit, BuiltPayloadsAreNotParsedAgainOtherTextIsChecked) {
    auto bridge = Bridge::create();
    Heard heard;
    bridge->listen("pty-output", [&](const std::string& p) {
        std::lock_guard lock(heard.mu);
        heard.payloads.push_back(p);
        heard.cv.notify_all();
    });

    const std::string chunk = R"({"id":"panel-1","data":[27,91,48,109]})";
    const auto before = json_text_checks();
    bridge->emit_built("pty-output", BuiltJson(chunk), nullptr);
    bridge->emit_built("pty-output", BuiltJson(chunk), [] {});
    ASSERT_TRUE(heard.wait_for(2));
    EXPECT_EQ(json_text_checks(), before);

    // Text that no writer vouches for is checked, and a broken one goes out
    // as null rather than into the page's script.
    bridge->emit("pty-output", chunk);
    bridge->emit_tracked("pty-output", R"({"id":"x"});alert(1);({)", nullptr);
    ASSERT_TRUE(heard.wait_for(4));
    EXPECT_EQ(json_text_checks(), before + 2);
    EXPECT_EQ(heard.payloads, (std::vector<std::string>{chunk, chunk, chunk, "null"}));
    bridge->stop();
}

}  // namespace
}  // namespace qv::platform::gtk
