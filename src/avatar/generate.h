// The local avatar generator: the OpenAI Images API under the user's own
// key, with `curl` driven by a configuration file so the key never appears
// on a command line.
//
// The key is kept under the service "sprite-loom" and the account "openai":
// on Linux in the desktop's secret store (GNOME Keyring, KWallet...), read
// with libsecret's `secret-tool`; on macOS in the keychain, read with
// `security`. Tests on Linux reach the macOS way by putting a `security` in
// the folder named by QUILLVANE_PLATFORM_TOOLS. `curl` and `secret-tool` are
// found on the process's PATH.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qv::avatar {

// The most of the image API's answer that is read: a 1024 x 1024 image in
// Base64 is a few MiB.
inline constexpr std::size_t kAnswerCap = 32u << 20;
// curl stops itself after 300 s; this is for a curl that does not.
inline constexpr std::chrono::seconds kCurlTimeLimit{330};

// The command that stores the key where the Linux build looks for it.
inline std::string store_key_command() {
    return "secret-tool store --label='OpenAI API key' service sprite-loom account openai";
}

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
