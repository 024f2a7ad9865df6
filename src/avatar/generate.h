// The local avatar generator: the OpenAI Images API under the user's own
// key, read from the keychain by `security`, with `curl` driven by a
// configuration file so the key never appears on a command line.
//
// The Linux build runs `security` only from the folder named by
// QUILLVANE_PLATFORM_TOOLS; without it the key lookup fails as a program
// that cannot start does. `curl` is found on the process's PATH.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qv::avatar {

struct Request {
    std::string prompt;
    std::optional<std::string> reference_base64;  // non-empty: redraw the reference
    std::optional<std::string> background;
};

struct Outcome {
    bool ok = false;
    std::string text;  // the image's Base64 text, or the error text
};

// "auto" and "opaque" as given; anything else, or none, is "transparent".
std::string background_mode(const std::optional<std::string>& given);

// Lenient Base64 of the standard alphabet: white space and "=" are skipped
// wherever they stand, left-over bits at the end are dropped, any other byte
// fails.
std::optional<std::string> decode_reference(std::string_view text);

// The value as a double-quoted curl configuration string (backslash and
// double quote escaped).
std::string curl_quoted(std::string_view value);

// https://api.openai.com unless the build says otherwise; test builds (those
// that allow plain http for updates) take QUILLVANE_TEST_IMAGE_API_ORIGIN
// when it is set.
std::string image_api_origin();

// "qv-avatar-<pid>" in the system's temporary folder.
std::filesystem::path working_folder();

// Runs one request to its end. Calls must not overlap (the working folder
// and its file names are fixed per process); the door serializes them.
Outcome generate_local(const Request& request);
// The same against another API origin (tests).
Outcome generate_local(const Request& request, const std::string& origin);

}  // namespace qv::avatar
