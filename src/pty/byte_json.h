// The payloads that carry terminal bytes. Output is the hottest path of the
// program, so the byte arrays are written by hand: a table of the 256
// decimal texts, no JSON value per byte.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qv::pty {

// Appends the bytes as a JSON array of numbers: [27,91,51,49,109].
void append_byte_array(std::string& out, std::span<const std::uint8_t> bytes);

// `"id":"<id>"` written once per session, reused for every chunk.
struct BytesPayload {
    explicit BytesPayload(std::string_view id);
    // {"id":"<id>","data":[...]}
    std::string build(std::span<const std::uint8_t> bytes) const;

private:
    std::string prefix_;  // {"id":"<id>","data":
};

// {"id":"<id>","code":<code or null>}
std::string exit_payload(std::string_view id, std::optional<int> code);

}  // namespace qv::pty
