// Agent detection: is a harness's program on its PATH, and can it be used.
#pragma once

#include <array>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/process.h"

namespace qv::shared {

// The agent commands a terminal session may start besides the user's shell.
inline constexpr std::array<std::string_view, 4> kHarnesses = {"claude", "codex", "gemini", "openclaw"};
bool is_harness(std::string_view name);

inline constexpr std::chrono::seconds kOpenClawTimeLimit{30};

// Gives the PATH a harness runs with (normally login_path::launch_path).
using LaunchPath = std::function<std::string(std::string_view harness)>;

// True when an absolute entry of `path` holds an executable file named
// `name` (symbolic links followed). False for an empty name or one with "/".
bool installed_on(std::string_view path, std::string_view name);
bool harness_installed(std::string_view name, const LaunchPath& launch_path);
// On the harness's launch PATH of this process (login_path::launch_path).
bool harness_installed(std::string_view name);

struct Readiness {
    bool ready = false;
    std::optional<std::string> reason;  // none when ready
};

// Reads the answer of "openclaw models status --json".
Readiness openclaw_readiness(const process::RunResult& status);

Readiness probe_ready(std::string_view name, const LaunchPath& launch_path,
                      std::chrono::milliseconds openclaw_time_limit = kOpenClawTimeLimit);

// At most one readiness probe per agent program at a time: a request that
// comes while one runs is answered by that probe's result, which goes to
// every listener. (OpenClaw's status command is a program with children of
// its own; a flood of requests must not become a flood of processes.)
class ProbeGate {
public:
    // True when the caller is to run the probe for `name`; false while one runs.
    bool begin(std::string_view name);
    // The probe for `name` has its answer: called before the answer is sent,
    // so that a request from then on starts a fresh probe.
    void end(std::string_view name);

private:
    std::mutex mu_;
    std::set<std::string, std::less<>> running_;
};

// {"claude":b,"codex":b,"gemini":b,"openclaw":b}
std::string harness_status_payload(const LaunchPath& launch_path);
// {"id":..,"ready":b,"reason":..|null}
std::string harness_ready_payload(std::string_view id, const Readiness& r);

}  // namespace qv::shared
