// Wakes the tracker as soon as its event log changes, instead of at the next
// poll: inotify on the log itself (appends, also through a symlink) and on its
// folder (a log replaced by rename, removed or created again). The poll stays
// as the fallback for what inotify cannot see (a log on a network file
// system, a watch limit reached).
#pragma once

#include <filesystem>
#include <functional>
#include <memory>

namespace qv::tracker {

class LogWatch {
public:
    // Watches `log` and its folder; `changed` runs on the watch's own thread
    // each time the log may hold new bytes or be another file. Nothing (and a
    // line on standard error) when inotify or the thread is not available.
    static std::unique_ptr<LogWatch> start(const std::filesystem::path& log, std::function<void()> changed);

    // Stops the thread and closes the descriptors.
    ~LogWatch();
    LogWatch(const LogWatch&) = delete;
    LogWatch& operator=(const LogWatch&) = delete;

private:
    LogWatch() = default;
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace qv::tracker
