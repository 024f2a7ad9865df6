// The serial worker: a job that fails is logged with what it served and
// why, and the next job still runs.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "core/worker.h"

namespace qv::core {
namespace {

TEST(SerialWorker, AFailedJobIsLoggedWithItsRequestAndCauseAndTheNextRuns) {
    struct Case {
        const char* what;       // the request the job serves; "" for none
        bool standard;          // throws a std::exception
        std::string logged;
    } cases[] = {
        {"seat-files-list", true, "quillvane: seats job \"seat-files-list\" failed: disk gone\n"},
        {"", true, "quillvane: seats job failed: disk gone\n"},
        {"seat-avatar-save", false,
         "quillvane: seats job \"seat-avatar-save\" failed: an exception that is not a std::exception\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SerialWorker worker("seats");
        bool next_ran = false;
        ::testing::internal::CaptureStderr();
        worker.post(c.what, [standard = c.standard] {
            if (standard) throw std::runtime_error("disk gone");
            throw 7;
        });
        worker.post("seat-files-list", [&] { next_ran = true; });
        worker.drain();
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.logged);
        EXPECT_TRUE(next_ran);
    }
}

}  // namespace
}  // namespace qv::core
