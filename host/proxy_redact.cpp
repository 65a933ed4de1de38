#include <array>

#include "host/proxy.h"

namespace velkaro {

namespace {

constexpr std::string_view kMask = "****";

// The schemes a proxy value is written with. Only these count as a scheme
// before "://": for any other word, "word://x@host" could as well be user
// "word" with a password that begins with "//".
constexpr std::array<std::string_view, 7> kProxySchemes = {"http",    "https",  "socks",  "socks4",
                                                           "socks4a", "socks5", "socks5h"};

bool isSchemeChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '-' || c == '.';
}

bool equalsLowerASCII(std::string_view s, std::string_view lower) {
    if (s.size() != lower.size()) return false;
    for (size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lower[i]) return false;
    }
    return true;
}

/// True when the colon at `colon` ends a proxy scheme: "http://" and the like.
bool isSchemeColon(std::string_view text, size_t colon) {
    if (text.substr(colon + 1, 2) != "//") return false;
    size_t start = colon;
    while (start > 0 && isSchemeChar(text[start - 1])) --start;
    const std::string_view word = text.substr(start, colon - start);
    for (std::string_view scheme : kProxySchemes)
        if (equalsLowerASCII(word, scheme)) return true;
    return false;
}

}  // namespace

std::string redactProxyCredentials(std::string_view text) {
    // A password may hold any character, "@" and ":" included, so the last
    // "@" is the only safe end for it, and the first colon that is not a
    // scheme's the only safe start. Everything between them goes.
    const size_t lastAt = text.rfind('@');
    if (lastAt == std::string_view::npos) return std::string(text);
    size_t colon = 0;
    for (;; ++colon) {
        colon = text.find(':', colon);
        if (colon == std::string_view::npos || colon > lastAt) return std::string(text);
        if (!isSchemeColon(text, colon)) break;
    }
    if (colon + 1 == lastAt) return std::string(text);  // "user:@host": no password
    std::string out;
    out.reserve(text.size());
    out += text.substr(0, colon + 1);
    out += kMask;
    out += text.substr(lastAt);
    return out;
}

std::string redactProxyCredentialsByLine(std::string_view text) {
    // Lines end at line feeds only: a carriage return inside a value (a
    // password may hold one) keeps the value in one piece.
    std::string out;
    out.reserve(text.size());
    size_t pos = 0;
    for (;;) {
        const size_t end = text.find('\n', pos);
        out += redactProxyCredentials(text.substr(pos, end - pos));
        if (end == std::string_view::npos) return out;
        out += '\n';
        pos = end + 1;
    }
}

}  // namespace velkaro
