/*
 * Checks and repairs UTF-8 by two routes. valid decodes each sequence, judges the finished code
 * point and stops at the first fault. lossy computes no code points; it narrows the range of the
 * second byte instead, so that it knows how far a broken sequence was still good.
 */
#include "core/utf8.h"

#include <cstdint>

namespace qv::utf8 {

bool valid(std::string_view s) {
    std::size_t i = 0;
    const std::size_t n = s.size();
    while (i < n) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t len;
        unsigned min;
        unsigned cp;
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2, min = 0x80, cp = c & 0x1Fu;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3, min = 0x800, cp = c & 0x0Fu;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4, min = 0x10000, cp = c & 0x07u;
        } else {
            return false;
        }
        // A sequence cut off by the end of the text fails here, before the loop would read past
        // it.
        if (n - i < len) return false;
        for (std::size_t k = 1; k < len; ++k) {
            const auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3Fu);
        }
        // E0 80 80 has the right shape but decodes to 0, below the 0x800 a three-byte form must
        // reach, so it is refused as overlong.
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += len;
    }
    return true;
}

std::string lossy(std::string_view in) {
    std::string out;
    out.reserve(in.size());
    const auto* s = reinterpret_cast<const std::uint8_t*>(in.data());
    const std::size_t n = in.size();
    std::size_t i = 0;
    while (i < n) {
        const std::uint8_t b = s[i];
        if (b < 0x80) {
            out.push_back(static_cast<char>(b));
            ++i;
            continue;
        }
        std::size_t need = 0;
        std::uint8_t lo = 0x80, hi = 0xBF;  // bounds of the second byte
        if (b >= 0xC2 && b <= 0xDF) {
            need = 1;
        } else if (b >= 0xE0 && b <= 0xEF) {
            need = 2;
            // The tighter bounds shut out overlongs after E0 and F0, surrogates after ED and
            // values above U+10FFFF after F4.
            if (b == 0xE0) lo = 0xA0;
            if (b == 0xED) hi = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            need = 3;
            if (b == 0xF0) lo = 0x90;
            if (b == 0xF4) hi = 0x8F;
        } else {
            out += "\xEF\xBF\xBD";
            ++i;
            continue;
        }
        std::size_t j = 1;
        for (; j <= need && i + j < n; ++j) {
            const std::uint8_t c = s[i + j];
            const std::uint8_t l = j == 1 ? lo : 0x80, h = j == 1 ? hi : 0xBF;
            if (c < l || c > h) break;
        }
        if (j == need + 1) {
            out.append(in.substr(i, need + 1));
        } else {
            out += "\xEF\xBF\xBD";  // the valid prefix read so far is one bad sequence
        }
        // j counts the accepted bytes, lead included, and the byte that broke the sequence is read
        // afresh: E2 82 41 gives one U+FFFD and then "A".
        i += j == need + 1 ? need + 1 : j;
    }
    return out;
}

}  // namespace qv::utf8
