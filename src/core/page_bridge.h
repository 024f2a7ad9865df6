// What crosses the bridge between the page and the back end: the page's
// origin and window, who sent a page event or a command, the listener and
// command-handler shapes, a command's answer and the JSON text a back-end
// writer vouches for. The ground owns these so that the door registrar needs
// nothing above it; the window shell (platform/shell.h) takes them from here.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace qv::core {

// The origin the embedded page is served from. Local storage is keyed by it,
// so it never changes between runs.
inline constexpr std::string_view kEmbeddedScheme = "quillvane";
inline constexpr std::string_view kEmbeddedOrigin = "quillvane://localhost";
// The label of the panel window, the one window the page runs in.
inline constexpr const char* kMainWindow = "main";

// Who sent a page event or a command. The shell fills it in from what it
// knows for certain (its own label for the web view, the web view's current
// URL, and whether the message carried the top frame's proof).
struct Caller {
    std::string window;   // label of the window whose web view sent it
    std::string url;      // URL of the top-level page at the time
    bool top_frame = false;
};

// Event payloads travel as JSON text; "null" stands for "no payload".
//
// JSON text that one of the back end's own writers has just produced (a JSON
// library's dump, the hand-written terminal byte writer). Wrapping text in it
// is that writer's promise: the bridge splices it into the page's script
// without parsing it again. Text of any other origin goes through emit() or
// emit_tracked(), which check it first.
struct BuiltJson {
    explicit BuiltJson(std::string json) : text(std::move(json)) {}
    std::string text;
};

using Listener = std::function<void(const std::string& payload)>;

struct CommandResult {
    bool ok = false;
    std::string value;  // JSON text of the result when ok, else the error text
};
using Reply = std::function<void(CommandResult)>;
using CommandHandler =
    std::function<void(const Caller& caller, const std::string& command,
                       const std::string& args_json, Reply reply)>;

// Decides whether a page may talk to the back end at all. Consulted for every
// page event and every command before any handler runs.
using Gate = std::function<bool(const Caller&)>;

// What the door registrar needs of the window shell: binding a global
// listener of a page event. The shell is one.
class EventBinder {
public:
    virtual ~EventBinder() = default;
    virtual void listen(std::string_view event, Listener listener) = 0;
};

}  // namespace qv::core
