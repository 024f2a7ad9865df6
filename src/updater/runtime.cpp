/*
 * Runs update work on background threads and sees that their work ends before the Runtime goes.
 * mutex_ guards the task count and the stop flag, and changed_ wakes whoever waits on either:
 * sleep for the stop, the destructor and wait_idle for a count of zero. Task threads are detached,
 * so that count stands for them at shutdown.
 */
#include "updater/runtime.h"

#include "core/thread.h"

#include <cstdio>
#include <system_error>

namespace qv::updater {

Runtime::Runtime()
    : settings(build_settings()), installer(platform_installer()), now([] { return std::chrono::steady_clock::now(); }) {
    log = [](Level, const std::string& message) {
        std::fprintf(stderr, "quillvane: %s\n", message.c_str());
        std::fflush(stderr);
    };
    sleep = [this](std::chrono::seconds period) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, period, [this] { return stopping_; });
        return !stopping_;
    };
}

Runtime::~Runtime() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    cancel = true;
    changed_.notify_all();
    // Joined without the lock, which the watch needs to leave the default sleep. watch_ can be
    // read unlocked since start_watch does nothing once stopping_ is set.
    if (watch_.joinable()) watch_.join();
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return running_ == 0; });
}

bool Runtime::spawn(std::function<void()> task) {
    bool full = false;
    std::size_t busy = 0;
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return false;
        busy = running_;
        full = running_ >= max_tasks;
        // Counted before the thread exists, so shutdown cannot miss a task about to start; if no
        // thread starts, the count is taken back below.
        if (!full) ++running_;
    }
    if (full) {
        note(Level::warning, "update check skipped: " + std::to_string(busy) + " checks are running");
        return false;
    }
    auto body = [this, task = std::move(task)] {
        try {
            task();
        } catch (const std::exception& e) {
            note(Level::warning, std::string("update check failed: ") + e.what());
        } catch (...) {
            note(Level::warning, "update check failed");
        }
        // Notified under the lock: once the destructor sees zero, this
        // thread touches the runtime no more.
        std::lock_guard lock(mutex_);
        --running_;
        changed_.notify_all();
    };
    if (auto t = core::try_start_thread(std::move(body))) {
        t->detach();
        return true;
    }
    {
        std::lock_guard lock(mutex_);
        --running_;
        changed_.notify_all();
    }
    note(Level::warning, "update check not started: no thread");
    return false;
}

void Runtime::start_watch(std::function<void()> tick) {
    std::lock_guard lock(mutex_);
    if (watch_.joinable() || stopping_) return;
    // The thread sleeps first, so the first tick comes after the pause. The default sleep also
    // needs mutex_, held here until watch_ is assigned.
    auto t = core::try_start_thread([this, tick = std::move(tick)] {
        while (sleep(std::chrono::seconds(300))) tick();
    });
    // Without the watch the panel's own shows still check.
    if (t)
        watch_ = std::move(*t);
    else
        note(Level::warning, "update watch not started: no thread");
}

void Runtime::wait_idle() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return running_ == 0; });
}

std::size_t Runtime::running() const {
    std::lock_guard lock(mutex_);
    return running_;
}

}  // namespace qv::updater
