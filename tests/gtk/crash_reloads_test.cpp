// Reloads after a dead web process: a crash loop stops, a panel that crashes
// now and then over weeks keeps coming back.
#include <gtest/gtest.h>

#include "platform/gtk/crash_reloads.h"

namespace qv::platform::gtk {
namespace {

using std::chrono::seconds;

TEST(CrashReloads, CapsDeathsInQuickSuccessionAndForgetsThemOnceThePageHasSettled) {
    CrashReloads r;
    const auto t0 = CrashReloads::Clock::time_point{} + seconds(1000);
    // A page that dies every two seconds: five reloads, then it is left alone.
    for (int i = 0; i < CrashReloads::kMaxInARow; ++i) EXPECT_TRUE(r.allow(t0 + seconds(2 * i))) << i;
    EXPECT_FALSE(r.allow(t0 + seconds(10)));
    EXPECT_FALSE(r.allow(t0 + seconds(11)));
}

TEST(CrashReloads, ADeathNowAndThenIsAlwaysReloaded) {
    CrashReloads r;
    auto t = CrashReloads::Clock::time_point{} + seconds(1000);
    for (int i = 0; i < 3 * CrashReloads::kMaxInARow; ++i) {
        EXPECT_TRUE(r.allow(t)) << i;
        t += CrashReloads::kSettled + seconds(1);
    }
}

TEST(CrashReloads, TheCountRunsFromTheLastReloadNotTheFirst) {
    CrashReloads r;
    const auto t0 = CrashReloads::Clock::time_point{} + seconds(1000);
    const auto step = CrashReloads::kSettled - seconds(1);
    // Each death comes just inside a minute of the one before: still a loop.
    for (int i = 0; i < CrashReloads::kMaxInARow; ++i) EXPECT_TRUE(r.allow(t0 + step * i)) << i;
    EXPECT_FALSE(r.allow(t0 + step * CrashReloads::kMaxInARow));
}

}  // namespace
}  // namespace qv::platform::gtk
