// "copy-text": the page hands the native side a text for the clipboard or
// the primary selection (a terminal's Ctrl+Shift+C and its mouse
// selection), and asks for the primary selection's text (a middle click);
// the window shell owns the X selections.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/app.h"

namespace qv::app {

struct CopyText {
    std::string text;
    platform::Selection target = platform::Selection::clipboard;
};

// Nothing for a payload that is not {"text": string, "target": "clipboard"
// or "primary"}, for text that is not UTF-8 or for text beyond the limit.
std::optional<CopyText> decode_copy_text(std::string_view payload);

void on_copy_text(App& app, const std::string& payload);
// "paste-primary": answers "primary-text" {"text"} with the primary
// selection's text, empty when it holds none.
void on_paste_primary(App& app);
// "paste-clipboard": answers "clipboard-text" {"text"} the same way with the
// clipboard's text (a terminal's Paste).
void on_paste_clipboard(App& app);

}  // namespace qv::app
