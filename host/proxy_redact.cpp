#include "host/proxy.h"

namespace velkaro {

namespace {

constexpr std::string_view kMask = "****";

bool isWordSeparator(char c) {
    switch (c) {
        case ' ':
        case '\t':
        case '\n':
        case '\r':
        case '\v':
        case '\f':
        case ';':
        case ',':
            return true;
        default:
            return false;
    }
}

/// One word: [scheme://]user:password@host[/...]. The scheme counts only
/// before the first "@", and the authority ends at the first "/" after it;
/// within it the last "@" ends the user part, so a password may hold "@" or ":".
void appendRedactedWord(std::string& out, std::string_view word) {
    const size_t firstAt = word.find('@');
    if (firstAt == std::string_view::npos) {
        out += word;
        return;
    }
    size_t start = 0;
    const size_t scheme = word.find("://");
    if (scheme != std::string_view::npos && scheme < firstAt) start = scheme + 3;
    size_t end = word.find('/', start);
    if (end == std::string_view::npos) end = word.size();
    const std::string_view authority = word.substr(start, end - start);
    const size_t lastAt = authority.rfind('@');
    const size_t colon =
        lastAt == std::string_view::npos ? std::string_view::npos : authority.find(':');
    if (colon == std::string_view::npos || colon > lastAt || colon + 1 == lastAt) {
        out += word;  // no password: "user@host", "user:@host" or no user part
        return;
    }
    out += word.substr(0, start + colon + 1);
    out += kMask;
    out += word.substr(start + lastAt);
}

}  // namespace

std::string redactProxyCredentials(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        if (isWordSeparator(text[i])) {
            out += text[i++];
            continue;
        }
        size_t j = i;
        while (j < text.size() && !isWordSeparator(text[j])) ++j;
        appendRedactedWord(out, text.substr(i, j - i));
        i = j;
    }
    return out;
}

}  // namespace velkaro
