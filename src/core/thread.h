// Background threads. A thread the program cannot do without (a watch, a
// poll, a worker) is started with start_thread/start_detached: when the
// system refuses it, the process ends the one way every such failure ends --
// the line "quillvane: failed to spawn thread" on standard error and exit
// status 101, the status of a failed start. A caller that can report the
// failure itself (a terminal session that then fails to start) uses
// try_start_thread instead.
#pragma once

#include <functional>
#include <optional>
#include <stop_token>
#include <thread>

namespace qv::core {

inline constexpr int kFatalExitStatus = 101;

// Writes the one line and ends the process without running destructors.
[[noreturn]] void thread_start_failed();

// Starts `fn` on a thread; nothing when the system refused one.
std::optional<std::thread> try_start_thread(std::function<void()> fn);

std::thread start_thread(std::function<void()> fn);
std::jthread start_jthread(std::function<void(std::stop_token)> fn);
void start_detached(std::function<void()> fn);

}  // namespace qv::core
