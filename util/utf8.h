// The one UTF-8 decoder and encoder. Strict: overlong forms, UTF-16
// surrogates, values past U+10FFFF, truncated sequences and stray
// continuation bytes are not text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velkaro {

/// One character decoded: its code point and the bytes it took. `len` is 0
/// when the bytes at the position do not start a well-formed sequence; the
/// caller then steps over one byte, which it usually copies through as it is.
struct UTF8Char {
    char32_t cp;
    std::size_t len;
};

/// Decodes the sequence starting at `s[i]` (`i` < `s.size()`).
inline UTF8Char decodeUTF8(std::string_view s, std::size_t i) {
    auto byte = [&](std::size_t k) -> unsigned {
        return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0x100;
    };
    auto cont = [&](std::size_t k) { return (byte(k) & 0xC0) == 0x80; };
    const unsigned b0 = byte(0);
    if (b0 < 0x80) return {b0, 1};
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        if (!cont(1)) return {b0, 0};
        return {((b0 & 0x1F) << 6) | (byte(1) & 0x3F), 2};
    }
    if (b0 >= 0xE0 && b0 <= 0xEF) {
        const unsigned b1 = byte(1);
        const unsigned lo = b0 == 0xE0 ? 0xA0 : 0x80;  // E0 80..9F would be overlong
        const unsigned hi = b0 == 0xED ? 0x9F : 0xBF;  // ED A0..BF would be a surrogate
        if (b1 < lo || b1 > hi || !cont(2)) return {b0, 0};
        return {((b0 & 0x0F) << 12) | ((b1 & 0x3F) << 6) | (byte(2) & 0x3F), 3};
    }
    if (b0 >= 0xF0 && b0 <= 0xF4) {
        const unsigned b1 = byte(1);
        const unsigned lo = b0 == 0xF0 ? 0x90 : 0x80;  // F0 80..8F would be overlong
        const unsigned hi = b0 == 0xF4 ? 0x8F : 0xBF;  // F4 90.. is above U+10FFFF
        if (b1 < lo || b1 > hi || !cont(2) || !cont(3)) return {b0, 0};
        return {
            ((b0 & 0x07) << 18) | ((b1 & 0x3F) << 12) | ((byte(2) & 0x3F) << 6) | (byte(3) & 0x3F),
            4};
    }
    return {b0, 0};
}

/// Appends the UTF-8 form of `cp` (a Unicode scalar value).
inline void appendUTF8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

}  // namespace velkaro
