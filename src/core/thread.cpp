/*
 * Starts threads and turns a refusal by the system into either an empty result or the end of the
 * process. start_detached builds on start_thread and that on try_start_thread, while start_jthread
 * catches the error itself.
 */
#include "core/thread.h"

#include <cstdio>
#include <cstdlib>
#include <system_error>

namespace qv::core {

void thread_start_failed() {
    std::fputs("quillvane: failed to spawn thread\n", stderr);
    std::fflush(stderr);
    std::_Exit(kFatalExitStatus);
}

std::optional<std::thread> try_start_thread(std::function<void()> fn) {
    // Only std::system_error, which std::thread throws when no thread can be started, becomes an
    // empty result; other exceptions pass on.
    try {
        return std::thread(std::move(fn));
    } catch (const std::system_error&) {
        return std::nullopt;
    }
}

std::thread start_thread(std::function<void()> fn) {
    auto t = try_start_thread(std::move(fn));
    if (!t) thread_start_failed();
    return std::move(*t);
}

std::jthread start_jthread(std::function<void(std::stop_token)> fn) {
    try {
        return std::jthread(std::move(fn));
    } catch (const std::system_error&) {
        thread_start_failed();
    }
}

void start_detached(std::function<void()> fn) { start_thread(std::move(fn)).detach(); }

}  // namespace qv::core
