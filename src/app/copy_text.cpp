/*
 * Carries text between the page and the desktop's selections. Payloads are checked on the calling
 * thread, and the selection itself is touched only in work posted to the shell. Reading is
 * asynchronous: the request's callback emits the answering event.
 */
#include "app/copy_text.h"

#include "core/json_decode.h"
#include "core/utf8.h"

namespace qv::app {
namespace {
// A terminal's whole scrollback selected is a few MiB at most.
constexpr std::size_t kMaxCopyBytes = 8u << 20;
}  // namespace

std::optional<CopyText> decode_copy_text(std::string_view payload) {
    if (payload.size() > kMaxCopyBytes * 7) return std::nullopt;  // escapes make the JSON longer
    auto value = json_decode::parse_strict(payload);
    if (!value) return std::nullopt;
    CopyText out;
    std::string target;
    json_decode::Fields f(*value);
    f.required("text", out.text).required("target", target);
    if (!f.ok() || out.text.size() > kMaxCopyBytes || !utf8::valid(out.text)) return std::nullopt;
    if (target == "clipboard") {
        out.target = platform::Selection::clipboard;
    } else if (target == "primary") {
        out.target = platform::Selection::primary;
    } else {
        return std::nullopt;
    }
    return out;
}

void on_copy_text(App& app, const std::string& payload) {
    auto copy = decode_copy_text(payload);
    if (!copy) return;
    // The lambda is mutable so that the text can be moved on again.
    app.shell.post([&app, copy = std::move(*copy)]() mutable {
        app.shell.set_selection_text(copy.target, std::move(copy.text));
    });
}

namespace {
// The pointer is held until the callback runs, so it must outlive both lambdas; the callers pass
// string literals.
void answer_with_text(App& app, platform::Selection which, const char* answer) {
    app.shell.post([&app, which, answer] {
        app.shell.request_selection_text(which, [&app, answer](std::optional<std::string> text) {
            app.shell.emit(answer, json_decode::dump(nlohmann::ordered_json{{"text", text.value_or("")}}));
        });
    });
}
}  // namespace

void on_paste_primary(App& app) { answer_with_text(app, platform::Selection::primary, "primary-text"); }

void on_paste_clipboard(App& app) { answer_with_text(app, platform::Selection::clipboard, "clipboard-text"); }

}  // namespace qv::app
