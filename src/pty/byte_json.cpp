#include "pty/byte_json.h"

#include <array>
#include <cstring>

#include "core/json_decode.h"

namespace qv::pty {
namespace {

// Each entry is the decimal text followed by a comma, padded to four bytes so
// that every byte is one fixed-size copy; `len` counts the digits and comma.
struct Entry {
    char text[4];
    std::uint8_t len;
};

constexpr std::array<Entry, 256> make_table() {
    std::array<Entry, 256> t{};
    for (int v = 0; v < 256; ++v) {
        Entry e{{',', ',', ',', ','}, 0};
        int n = 0;
        if (v >= 100) e.text[n++] = static_cast<char>('0' + v / 100);
        if (v >= 10) e.text[n++] = static_cast<char>('0' + (v / 10) % 10);
        e.text[n++] = static_cast<char>('0' + v % 10);
        e.text[n] = ',';
        e.len = static_cast<std::uint8_t>(n + 1);
        t[static_cast<std::size_t>(v)] = e;
    }
    return t;
}

constexpr std::array<Entry, 256> kTable = make_table();

std::string json_string(std::string_view s) { return json_decode::dump(nlohmann::json(std::string(s))); }

}  // namespace

void append_byte_array(std::string& out, std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) {
        out += "[]";
        return;
    }
    const std::size_t base = out.size();
    // 4 bytes per input byte at most, plus the brackets.
    out.resize(base + 1 + bytes.size() * 4 + 1);
    char* p = out.data() + base;
    *p++ = '[';
    for (const std::uint8_t b : bytes) {
        const Entry& e = kTable[b];
        std::memcpy(p, e.text, 4);
        p += e.len;
    }
    p[-1] = ']';  // the last comma
    out.resize(static_cast<std::size_t>(p - out.data()));
}

BytesPayload::BytesPayload(std::string_view id) : prefix_("{\"id\":" + json_string(id) + ",\"data\":") {}

std::string BytesPayload::build(std::span<const std::uint8_t> bytes) const {
    std::string out;
    out.reserve(prefix_.size() + bytes.size() * 4 + 4);
    out += prefix_;
    append_byte_array(out, bytes);
    out.push_back('}');
    return out;
}

std::string exit_payload(std::string_view id, std::optional<int> code) {
    std::string out = "{\"id\":" + json_string(id) + ",\"code\":";
    out += code ? std::to_string(*code) : std::string("null");
    out.push_back('}');
    return out;
}

}  // namespace qv::pty
