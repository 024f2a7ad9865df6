// The self-update's run time: its settings, the installer, the clock of the
// throttle, the 300 s watch thread and the download tasks. Download tasks
// are threads of their own, so no caller ever waits for the network; the
// watch and the tasks end with the process. Destroying a Runtime (tests)
// cancels the tasks' transfers, stops the watch and waits for all of them.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "updater/installer.h"
#include "updater/settings.h"

namespace qv::updater {

enum class Level { info, warning, error };

struct Runtime {
    Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;
    ~Runtime();

    // Set before start-up runs (tests replace them).
    Settings settings;
    Installer installer;
    std::function<std::chrono::steady_clock::time_point()> now;
    // The watch's pause between two throttled checks; false ends the watch.
    // By default it waits `period` unless the runtime is being destroyed.
    std::function<bool(std::chrono::seconds period)> sleep;
    // Diagnostic messages; by default one line each on standard error.
    std::function<void(Level, const std::string&)> log;
    // Download tasks allowed to run at once; a check asked for beyond that
    // is skipped (every task ends: transfers that stall are abandoned).
    std::size_t max_tasks = 4;

    // --- Used by the update code ----------------------------------------
    void note(Level level, const std::string& message) const {
        if (log) log(level, message);
    }
    // Runs `task` on a thread of its own; false when it was not started.
    bool spawn(std::function<void()> task);
    // Starts the watch thread once; later calls do nothing.
    void start_watch(std::function<void()> tick);
    // Waits until no task runs (tests).
    void wait_idle();
    std::size_t running() const;

    std::atomic<bool> cancel{false};

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t running_ = 0;
    bool stopping_ = false;
    std::thread watch_;
};

}  // namespace qv::updater
