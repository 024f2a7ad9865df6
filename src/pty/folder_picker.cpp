#include "pty/folder_picker.h"

#include "core/utf8.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/json_decode.h"
#include "core/text.h"

namespace qv::pty {
namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}


bool accepted_payload(const std::string& payload) {
    auto value = json_decode::parse_strict(payload);
    return value && (value->is_object() || value->is_null());
}

}  // namespace

std::optional<std::string> path_from_uri(std::string_view uri) {
    const auto colon = uri.find(':');
    if (colon == std::string_view::npos || !core::equals_ignoring_ascii_case(uri.substr(0, colon), "file"))
        return std::nullopt;
    std::string_view rest = uri.substr(colon + 1);
    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        const auto slash = rest.find('/');
        const std::string_view host = rest.substr(0, slash);
        // Any other host (and any user or port) names a folder on another
        // machine, which a local session cannot start in.
        if (!host.empty() && !core::equals_ignoring_ascii_case(host, "localhost")) return std::nullopt;
        rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
    }
    if (!rest.starts_with('/')) return std::nullopt;
    // A query or a fragment is not part of a folder's name (a real "?" or
    // "#" in a name arrives escaped).
    if (rest.find_first_of("?#") != std::string_view::npos) return std::nullopt;

    std::string bytes;
    bytes.reserve(rest.size());
    for (std::size_t i = 0; i < rest.size(); ++i) {
        char c = rest[i];
        if (c == '%') {
            if (i + 2 >= rest.size()) return std::nullopt;
            const int hi = hex_value(rest[i + 1]);
            const int lo = hex_value(rest[i + 2]);
            if (hi < 0 || lo < 0) return std::nullopt;
            c = static_cast<char>(hi * 16 + lo);
            // A NUL would cut the path short wherever it is used, and an
            // escaped "/" would split one name in two.
            if (c == '\0' || c == '/') return std::nullopt;
            i += 2;
        } else if (c == '\0') {
            return std::nullopt;
        }
        bytes += c;
    }

    std::string path = utf8::lossy(bytes);
    if (path.empty()) return std::nullopt;
    while (!path.empty() && path.back() == '/') path.pop_back();
    return path;
}

std::string chosen_payload(const std::optional<std::string>& path) {
    nlohmann::ordered_json payload;
    payload["path"] = path ? nlohmann::ordered_json(*path) : nlohmann::ordered_json(nullptr);
    return json_decode::dump(payload);
}

std::optional<std::string> home_folder() {
    if (const char* home = std::getenv("HOME"); home && *home) return std::string(home);
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_dir ||
        !*found->pw_dir)
        return std::nullopt;
    return std::string(found->pw_dir);
}

void Picker::on_choose_folder(const std::string& payload) {
    if (!accepted_payload(payload)) return;
    // One dialog at a time: `open_` holds the number of the open one.
    const std::uint64_t number = ++count_;
    std::uint64_t none = 0;
    if (!open_->compare_exchange_strong(none, number)) return;
    // Whatever becomes of the dialog (answered, or dropped unanswered with
    // the window shell's task), the next request may open one again; a late
    // release never closes a newer dialog's turn.
    auto release = [flag = open_, number] {
        std::uint64_t mine = number;
        flag->compare_exchange_strong(mine, 0);
    };
    auto open = std::shared_ptr<void>(nullptr, [release](void*) { release(); });
    platform::FolderDialog dialog{platform::kMainWindow, kDialogTitle, home_folder()};
    if (!panel_.choose_folder) {
        release();
        std::fprintf(stderr, "quillvane: choose-folder: the panel offers no folder dialog\n");
        outlet_.emit("scope-folder-chosen", chosen_payload(std::nullopt));
        return;
    }
    // The dialog is asynchronous on the main thread, so nothing waits for
    // the user: neither the bridge thread nor the main loop.
    outlet_.post([&outlet = outlet_, &panel = panel_, open, release, dialog = std::move(dialog)] {
        panel.choose_folder(dialog, [&outlet, &panel, open, release](std::optional<std::string> uri) {
            release();
            outlet.emit("scope-folder-chosen", chosen_payload(uri ? path_from_uri(*uri) : std::nullopt));
            // Posted rather than done here: the dialog is still going away,
            // and the panel is given the focus after the answer is out.
            outlet.post([&panel] {
                if (panel.focus_panel) panel.focus_panel();
            });
        });
    });
}

}  // namespace qv::pty
