// The native folder picker: the page's "choose-folder" opens the window
// shell's folder dialog over the panel; the answer goes back as
// "scope-folder-chosen" {"path": text or null}, and the panel gets the
// keyboard focus back, which it lost to the dialog.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/outlet.h"
#include "platform/shell.h"
#include "pty/door.h"

namespace qv::pty {

inline constexpr const char* kDialogTitle = "Choose a folder for this agent session";

// The path a folder dialog's answer names. Only a `file:` URI without a host
// or with the host "localhost" names a local path; its escapes are decoded.
// Nothing for any other URI, for a malformed escape, and for an escape that
// decodes to a NUL byte or a "/" (no file name holds either, so such a URI
// names no real folder), and for a query or fragment. Bytes that are not
// UTF-8 become U+FFFD; trailing "/" are removed, so the root folder gives "".
std::optional<std::string> path_from_uri(std::string_view uri);

// {"path": path} or {"path": null}.
std::string chosen_payload(const std::optional<std::string>& path);

// The folder the dialog starts in: $HOME, else the account's home folder
// from the password database; nothing when neither is known.
std::optional<std::string> home_folder();

// The "choose-folder" listener with the one dialog it may have open. The
// payload carries nothing the picker uses but must be an object or null. Any
// thread; the dialog itself is shown on the main thread and never blocks it.
// A request while the dialog is open is ignored: a second modal dialog would
// only stack over the first.
class Picker {
public:
    Picker(core::Outlet& outlet, pty::PanelLinks panel) : outlet_(outlet), panel_(std::move(panel)) {}
    void on_choose_folder(const std::string& payload);

private:
    core::Outlet& outlet_;
    const pty::PanelLinks panel_;
    std::shared_ptr<std::atomic<std::uint64_t>> open_ = std::make_shared<std::atomic<std::uint64_t>>(0);
    std::atomic<std::uint64_t> count_{0};
};

}  // namespace qv::pty
