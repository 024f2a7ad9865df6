/*
 * Reads minisign public keys and signatures and checks a signature against a message with
 * libsodium. Both parsers bring their input to plain file text through minisign_text, split it
 * with lines_of and decode the Base64 lines into fixed-size structs. verify takes those structs
 * with the raw message and stops at the first check that fails. Failures return nothing or false
 * with a text in *error, which may be null; a libsodium that cannot start throws instead.
 */
#include "updater/minisign.h"

#include <sodium.h>

#include <cstring>
#include <mutex>
#include <stdexcept>

namespace qv::updater::minisign {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";

// sodium_init returns 1 when the library is already set up, so only a negative result is a
// failure. After a throw, call_once leaves the flag unset and the next call tries again.
void init_sodium() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (sodium_init() < 0) throw std::runtime_error("libsodium cannot be initialised");
    });
}

void set(std::string* error, std::string text) {
    if (error) *error = std::move(text);
}

// The views point into text, which must outlive them. Blank lines at the end are dropped, but one
// in the middle stays and counts, so the parsers' exact line counts reject it.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        auto line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        start = end + 1;
    }
    while (!lines.empty() && lines.back().find_first_not_of(" \t") == std::string_view::npos) lines.pop_back();
    return lines;
}

std::string_view trim(std::string_view s) {
    const auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string_view::npos) return {};
    const auto e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

// The text itself when it already looks like a minisign file, else the text
// its Base64 decodes to, when that does.
std::optional<std::string> minisign_text(std::string_view text) {
    text = trim(text);
    if (text.starts_with(kUntrusted)) return std::string(text);
    auto bytes = base64_decode(text);
    if (!bytes) return std::nullopt;
    std::string decoded(bytes->begin(), bytes->end());
    // A bare key line is valid Base64 too, but its bytes lack this prefix, so it yields nothing
    // here and parse_public_key falls back to key_from_line.
    if (!std::string_view(decoded).starts_with(kUntrusted)) return std::nullopt;
    return decoded;
}

std::optional<PublicKey> key_from_line(std::string_view line, std::string* error) {
    auto bytes = base64_decode(trim(line));
    // The 42 bytes are 2 for the algorithm, 8 for the key id and 32 for the key.
    if (!bytes || bytes->size() != 42) {
        set(error, "the public key line is not a minisign public key");
        return std::nullopt;
    }
    if ((*bytes)[0] != 'E' || (*bytes)[1] != 'd') {
        set(error, "the public key is not an Ed25519 minisign key");
        return std::nullopt;
    }
    PublicKey key;
    std::memcpy(key.key_id.data(), bytes->data() + 2, 8);
    std::memcpy(key.key.data(), bytes->data() + 10, 32);
    return key;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
    init_sodium();
    // Four characters give at most three bytes, and the extra 3 covers a remainder of the
    // division. A key line of 56 characters gets 56 / 4 * 3 + 3 = 45 bytes of room for its 42.
    std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
    std::size_t len = 0;
    const char* end = nullptr;
    // Given an end pointer, libsodium stops at the first foreign character and still reports
    // success, so end must be compared with the end of the text.
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), " \t\r\n", &len, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size()) {
        return std::nullopt;
    }
    out.resize(len);
    return out;
}

std::string base64_encode(std::span<const std::uint8_t> bytes) {
    init_sodium();
    // The encoded length counts a closing NUL, which the strlen below cuts off: 42 bytes need 57,
    // and 56 remain.
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    out.resize(std::strlen(out.c_str()));
    return out;
}

std::string key_id_text(const std::array<std::uint8_t, 8>& id) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    // The id is stored least significant byte first, so it is walked backwards: bytes 01 02 03 04
    // 05 06 07 08 print as 0807060504030201.
    for (auto it = id.rbegin(); it != id.rend(); ++it) {
        out += kHex[*it >> 4];
        out += kHex[*it & 15];
    }
    return out;
}

std::optional<PublicKey> parse_public_key(std::string_view text, std::string* error) {
    if (trim(text).empty()) {
        set(error, "no update public key is configured");
        return std::nullopt;
    }
    auto file = minisign_text(text);
    if (!file) return key_from_line(text, error);  // a bare key line
    const auto lines = lines_of(*file);
    if (lines.size() != 2) {
        set(error, "the public key file does not have a comment line and a key line");
        return std::nullopt;
    }
    return key_from_line(lines[1], error);
}

std::optional<Signature> parse_signature(std::string_view text, std::string* error) {
    auto file = minisign_text(text);
    if (!file) {
        set(error, "the signature is neither a minisign signature nor its Base64");
        return std::nullopt;
    }
    const auto lines = lines_of(*file);
    if (lines.size() != 4 || !lines[2].starts_with(kTrusted)) {
        set(error, "the signature does not have the four lines of a minisign signature");
        return std::nullopt;
    }
    auto sig = base64_decode(lines[1]);
    if (!sig || sig->size() != 74) {
        set(error, "the signature line is not a minisign signature");
        return std::nullopt;
    }
    Signature out;
    if ((*sig)[0] == 'E' && (*sig)[1] == 'd') {
        out.prehashed = false;
    } else if ((*sig)[0] == 'E' && (*sig)[1] == 'D') {
        out.prehashed = true;
    } else {
        set(error, "the signature uses an unknown algorithm");
        return std::nullopt;
    }
    std::memcpy(out.key_id.data(), sig->data() + 2, 8);
    std::memcpy(out.signature.data(), sig->data() + 10, 64);
    // Kept byte for byte after the prefix, because the global signature covers exactly this text.
    out.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
    auto global = base64_decode(lines[3]);
    if (!global || global->size() != 64) {
        set(error, "the global signature is not a minisign signature");
        return std::nullopt;
    }
    std::memcpy(out.global_signature.data(), global->data(), 64);
    return out;
}

bool verify(const PublicKey& key, const Signature& sig, std::span<const std::uint8_t> message, std::string* error) {
    init_sodium();
    if (key.key_id != sig.key_id) {
        set(error, "the signature was made with another key (key id " + key_id_text(sig.key_id) + ", expected " +
                       key_id_text(key.key_id) + ")");
        return false;
    }
    int rc = 0;
    if (sig.prehashed) {
        // The prehashed form is a plain Ed25519 signature whose message is the 64-byte hash, not
        // the separate Ed25519ph variant.
        std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash{};
        crypto_generichash(hash.data(), hash.size(), message.data(), message.size(), nullptr, 0);
        rc = crypto_sign_verify_detached(sig.signature.data(), hash.data(), hash.size(), key.key.data());
    } else {
        rc = crypto_sign_verify_detached(sig.signature.data(), message.data(), message.size(), key.key.data());
    }
    if (rc != 0) {
        set(error, "the signature does not match the downloaded bytes");
        return false;
    }
    // The global message is the 64 raw signature bytes followed directly by the comment text, so a
    // comment of 10 bytes makes 74. This ties the comment to this one signature.
    std::vector<std::uint8_t> global(sig.signature.begin(), sig.signature.end());
    global.insert(global.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
    if (crypto_sign_verify_detached(sig.global_signature.data(), global.data(), global.size(), key.key.data()) != 0) {
        set(error, "the global signature over the trusted comment does not verify");
        return false;
    }
    return true;
}

}  // namespace qv::updater::minisign
