// minisign signatures over update archives (libsodium's Ed25519, BLAKE2b and
// Base64). Verification is complete: the key ids of signature and public key
// must match, the signature over the archive must hold (legacy "Ed" over the
// bytes, prehashed "ED" over their BLAKE2b-512 hash), and so must the global
// signature over that signature and its trusted comment.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qv::updater::minisign {

struct PublicKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};

struct Signature {
    bool prehashed = false;
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;  // the text after "trusted comment: "
    std::array<std::uint8_t, 64> global_signature{};
};

// Standard Base64 with padding, white space ignored; nothing when the text
// is not Base64 at all.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);
std::string base64_encode(std::span<const std::uint8_t> bytes);

// The configured key: Base64 of a minisign public key file (comment line and
// key line), the file's text itself, or its bare key line.
std::optional<PublicKey> parse_public_key(std::string_view text, std::string* error);

// A signature as the text of a .minisig file or as the Base64 of that text.
std::optional<Signature> parse_signature(std::string_view text, std::string* error);

// True when every check holds; otherwise false with *error saying which did not.
bool verify(const PublicKey& key, const Signature& sig, std::span<const std::uint8_t> message,
            std::string* error);

// Key ids as minisign prints them (hex, most significant byte first).
std::string key_id_text(const std::array<std::uint8_t, 8>& id);

}  // namespace qv::updater::minisign
