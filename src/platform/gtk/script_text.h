// Text that the shell hands to the web view as script: the bridge that every
// top-level page gets at document start, and the calls that deliver back-end
// events to it. Nothing from outside is ever spliced into script text except
// as a JSON string literal, as JSON text that has been checked first, or as
// JSON text a back-end writer built from values (BuiltJson).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qv::platform::gtk {

// Name of the script message handler the bridge posts to.
inline constexpr const char* kMessageHandler = "quillvane";
// Global function (non-writable, non-configurable) through which the shell
// delivers a batch of back-end events to the page.
inline constexpr std::string_view kDeliverFunction = "__QUILLVANE_DELIVER__";

// True when `text` is exactly one JSON value with optional white space
// around it and valid UTF-8 inside its strings.
bool is_json_text(std::string_view text);
// How many texts is_json_text has checked in this process: what tests watch
// to see that a built payload is not parsed again on its way out.
std::uint64_t json_text_checks();

// Appends `s` as a JSON string literal (a JavaScript string literal too);
// bytes that are not valid UTF-8 become U+FFFD.
void append_json_string(std::string& out, std::string_view s);
std::string json_string(std::string_view s);

// The bridge script with the per-launch token baked into its closure.
std::string bridge_script(std::string_view token);

struct OutgoingEvent {
    std::string name;
    std::shared_ptr<const std::string> payload;  // JSON text, checked or built by the back end
};

// One script call delivering `events` in order:
//   __QUILLVANE_DELIVER__([["name",<payload>],...])
std::string delivery_script(const std::vector<OutgoingEvent>& events);

}  // namespace qv::platform::gtk
