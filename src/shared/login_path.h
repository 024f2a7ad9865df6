// The PATH of the user's login shell, and a Node 24 for OpenClaw.
//
// A program started from the desktop does not inherit the PATH of the user's
// terminal, so the agent commands would not be found. The login shell is
// asked once per process (ahead of time, on a thread started at start-up) and
// its answer is extended with the usual tool folders.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace qv::shared::login_path {

inline constexpr std::chrono::seconds kShellTimeLimit{10};
inline constexpr std::chrono::seconds kNodeTimeLimit{10};

// The entries of `base` (split on ":"), each followed, when `canonical_forms`
// is set and it is absolute, by its canonical form (symbolic links
// resolved); then "$HOME/.local/bin" and "$HOME/.cargo/bin" when `home` is
// given and not empty, then "/opt/homebrew/bin" and "/usr/local/bin". Empty
// entries and repeats (exact text) are left out; the result is joined with
// ":". The board's agent runs use it without canonical forms.
std::string compose(std::string_view base, const std::optional<std::string>& home, bool canonical_forms);

// The shell to ask: $SHELL, or "/bin/zsh" when it is unset.
std::string login_shell();

// Runs the login shell as `<shell> -ilc 'command -p printf %s "$PATH"'` with
// this process's environment and returns its trimmed output (invalid UTF-8
// replaced), or nothing when it could not run, failed, timed out or printed
// nothing.
std::optional<std::string> ask_login_shell(std::chrono::milliseconds time_limit = kShellTimeLimit);

// `composed` followed by the absolute entries of `own` that it does not hold
// yet (exact text), in their order.
std::string with_own_entries(std::string_view composed, std::string_view own);

// The whole computation, reading SHELL, PATH and HOME now: the login shell's
// answer (or this process's PATH) composed as above. After a login shell's
// answer come the entries of this process's own PATH that it lacks: started
// from a terminal, the program finds the agents that terminal finds. Relative
// entries of our own PATH are left out (they would mean whatever folder a
// child starts in).
std::string compute(bool canonical_forms = true,
                    std::chrono::milliseconds shell_time_limit = kShellTimeLimit);

// LOGIN_PATH: computed once per process; callers that come while the first
// computation runs wait for it.
const std::string& login_path();

// Starts computing LOGIN_PATH (and then the Node 24 folder) on a thread of
// its own, so that the first page request finds them ready.
void prefetch();

// The major version in the output of `node -v` ("v24.1.0" -> 24).
std::optional<unsigned> node_major(std::string_view version_output);

// The folder of a Node 24 or later when the Node on `path` is older: asks
// "node -v", then "fnm exec --using=24 command -v node". Nothing when the
// Node on `path` serves, or no such folder is found.
std::optional<std::string> find_node24_bin_dir(const std::string& path,
                                               std::chrono::milliseconds time_limit = kNodeTimeLimit);

// NODE24_BIN_DIR: computed once per process from LOGIN_PATH.
const std::optional<std::string>& node24_bin_dir();

// The PATH a harness runs with: for "openclaw" with a Node 24 folder D,
// D + ":" + the login PATH; the login PATH otherwise.
std::string launch_path_with(std::string_view harness, const std::string& login,
                             const std::optional<std::string>& node24_dir);
std::string launch_path(std::string_view harness);

}  // namespace qv::shared::login_path
