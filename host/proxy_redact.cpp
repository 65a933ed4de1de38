#include <algorithm>
#include <array>
#include <vector>

#include "host/proxy.h"
#include "util/text.h"

namespace velkaro {

namespace {

constexpr std::string_view kMask = "****";
constexpr size_t npos = std::string_view::npos;

// The schemes a proxy value is written with. Only these count as a scheme
// before "://": for any other word, "word://x@host" could as well be user
// "word" with a password that begins with "//".
constexpr std::array<std::string_view, 7> kProxySchemes = {"http",    "https",  "socks",  "socks4",
                                                           "socks4a", "socks5", "socks5h"};

bool isSchemeChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '-' || c == '.';
}

bool isProxyScheme(std::string_view word) {
    for (std::string_view scheme : kProxySchemes)
        if (equalsIgnoringASCIICase(word, scheme)) return true;
    return false;
}

/// True when the colon at `colon` ends a proxy scheme: "http://" and the like.
bool isSchemeColon(std::string_view text, size_t colon) {
    if (text.substr(colon + 1, 2) != "//") return false;
    size_t start = colon;
    while (start > 0 && isSchemeChar(text[start - 1])) --start;
    return isProxyScheme(text.substr(start, colon - start));
}

/// Where the authority begins when `text` starts with a proxy scheme and
/// "//"; npos otherwise.
size_t authorityStart(std::string_view text) {
    size_t colon = 0;
    while (colon < text.size() && isSchemeChar(text[colon])) ++colon;
    if (colon == 0 || colon == text.size() || text[colon] != ':') return npos;
    return isSchemeColon(text, colon) ? colon + 3 : npos;
}

bool allDigits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

/// True when an authority is a host alone, with or without a port: then the
/// value holds no credentials, whatever "@" its path or query holds.
bool isHostAndPort(std::string_view authority) {
    if (authority.find('@') != npos) return false;
    std::string_view port;
    if (authority.starts_with('[')) {
        const size_t close = authority.find(']');
        if (close == npos) return false;
        port = authority.substr(close + 1);
    } else {
        const size_t colon = authority.find(':');
        if (colon == npos) return true;
        if (colon == 0) return false;
        port = authority.substr(colon);
    }
    return port.empty() || (port.front() == ':' && allDigits(port.substr(1)));
}

/// The colon that begins the password, or npos when the value cannot hold one
/// there. In "scheme://..." the credentials can only be in the authority (up
/// to the first "/", "?" or "#"): a colon there that is not a port's. A
/// password may hold those characters too, so where the authority is not a
/// plain host[:port] its colon still counts and the password may run past it.
/// Without a scheme, the first colon that is not a scheme's.
size_t passwordColon(std::string_view text) {
    if (const size_t start = authorityStart(text); start != npos) {
        const size_t end = std::min(text.find_first_of("/?#", start), text.size());
        const std::string_view authority = text.substr(start, end - start);
        if (isHostAndPort(authority)) return npos;
        const size_t colon = authority.find(':');
        const size_t at = authority.rfind('@');
        if (colon == npos || (at != npos && colon > at)) return npos;  // "user@host:port"
        return start + colon;
    }
    for (size_t colon = text.find(':'); colon != npos; colon = text.find(':', colon + 1))
        if (!isSchemeColon(text, colon)) return colon;
    return npos;
}

/// What separates the entries of a list of proxies ("http=a:8080;https=b:443",
/// "http://a:8080, http://b:8080").
constexpr std::string_view kEntrySeparators = ";, \t\r\n\v\f";

/// The part of `text` a password may fill: from after its colon up to the last
/// "@" (a password may hold "@" and ":" too, so the last "@" is the only safe
/// end). Empty (begin == end) when there is none. Each entry of a list is
/// looked at in turn: one that begins with a proxy scheme and "//" and whose
/// authority holds no password (a host, a port, a user alone) leaves the
/// question to the entries after it.
struct Span {
    size_t begin = 0;
    size_t end = 0;
};

Span passwordSpan(std::string_view text) {
    const size_t lastAt = text.rfind('@');
    if (lastAt == npos) return {};
    for (size_t pos = 0; pos < lastAt;) {
        const std::string_view rest = text.substr(pos);
        if (const size_t colon = passwordColon(rest); colon != npos) {
            // A colon after the last "@", and every later one, is no password's.
            if (pos + colon >= lastAt) return {};
            return {pos + colon + 1, lastAt};
        }
        // Without a scheme, no colon at all is left that could begin one.
        if (authorityStart(rest) == npos) return {};
        const size_t separator = text.find_first_of(kEntrySeparators, pos);
        if (separator == npos) return {};
        pos = text.find_first_not_of(kEntrySeparators, separator);
        if (pos == npos) return {};
    }
    return {};
}

// reg prints a key as "HKEY_..." and each value as "    NAME    REG_TYPE    DATA".
bool isKeyLine(std::string_view line) { return line.starts_with("HKEY_"); }

/// Where the data of a reg value line begins; npos for any other line. The
/// name and type hold no colon, so the type must come before the first one.
size_t valueDataStart(std::string_view line) {
    if (!startsWithBlank(line)) return npos;
    const size_t firstColon = line.find(':');
    size_t pos = 0;
    bool nameSeen = false;
    while (pos < line.size() && pos < firstColon) {
        while (pos < line.size() && isBlank(line[pos])) ++pos;
        const size_t fieldStart = pos;
        while (pos < line.size() && !isBlank(line[pos])) ++pos;
        if (pos == fieldStart || pos > firstColon) return npos;
        if (nameSeen && line.substr(fieldStart).starts_with("REG_")) {
            while (pos < line.size() && isBlank(line[pos])) ++pos;
            return pos;
        }
        nameSeen = true;
    }
    return npos;
}

/// `line` with the part [from, to) of it replaced by the mask, its CR before
/// the line feed kept; unchanged when that part is empty.
void appendMasked(std::string& out, std::string_view line, size_t from, size_t to) {
    if (to > from && to == line.size() && line.back() == '\r') --to;
    if (to <= from) {
        out += line;
        return;
    }
    out += line.substr(0, from);
    out += kMask;
    out += line.substr(to);
}

/// Applies `maskOnce` until it changes nothing more. Masking can change how
/// an earlier entry of a list reads: its authority runs up to the first "/"
/// after it, which the mask may have taken away, and then reaches the last
/// "@"; the next pass masks from that entry's colon. That entry's own "//"
/// stays, so the one before it reads as it did: two passes settle it, and
/// the third finds nothing to change.
template <class Mask>
std::string maskSettled(std::string_view text, Mask maskOnce) {
    std::string out = maskOnce(text);
    for (int pass = 0; pass < 3; ++pass) {
        std::string again = maskOnce(out);
        if (again == out) break;
        out = std::move(again);
    }
    return out;
}

std::string redactOnce(std::string_view text) {
    const Span span = passwordSpan(text);
    if (span.end <= span.begin) return std::string(text);  // none, or "user:@host"
    std::string out;
    out.reserve(text.size());
    out += text.substr(0, span.begin);
    out += kMask;
    out += text.substr(span.end);
    return out;
}

std::string redactByLineOnce(std::string_view text) {
    // Lines end at line feeds only: a carriage return inside a value (a
    // password may hold one) keeps the value in one piece.
    std::vector<std::string_view> lines;
    for (size_t pos = 0;;) {
        const size_t end = text.find('\n', pos);
        lines.push_back(text.substr(pos, end == npos ? npos : end - pos));
        if (end == npos) break;
        pos = end + 1;
    }

    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < lines.size();) {
        // One value: a value line's data and the lines that continue it (reg
        // prints a line feed inside a value as it is), or any other line alone.
        const size_t dataStart = valueDataStart(lines[i]);
        size_t last = i;
        if (dataStart != npos) {
            while (last + 1 < lines.size() && valueDataStart(lines[last + 1]) == npos &&
                   !isKeyLine(lines[last + 1]))
                ++last;
        }
        const size_t offset = dataStart == npos ? 0 : dataStart;
        std::string value(lines[i].substr(offset));
        for (size_t k = i + 1; k <= last; ++k) {
            value += '\n';
            value += lines[k];
        }
        const Span span = passwordSpan(value);

        // The span in the value's coordinates, line by line: each line keeps
        // its end, and its part of the password becomes the mask.
        size_t lineStart = 0;  // of line k within `value`
        for (size_t k = i; k <= last; ++k) {
            const std::string_view line = k == i ? lines[k].substr(offset) : lines[k];
            if (k == i) out += lines[k].substr(0, offset);
            const size_t lineEnd = lineStart + line.size();
            const size_t from = std::max(span.begin, lineStart);
            const size_t to = std::min(span.end, lineEnd);
            if (span.end > span.begin && from < to) {
                appendMasked(out, line, from - lineStart, to - lineStart);
            } else {
                out += line;
            }
            if (k + 1 < lines.size()) out += '\n';
            lineStart = lineEnd + 1;
        }
        i = last + 1;
    }
    return out;
}

}  // namespace

std::string redactProxyCredentials(std::string_view text) { return maskSettled(text, redactOnce); }

std::string redactProxyCredentialsByLine(std::string_view text) {
    return maskSettled(text, redactByLineOnce);
}

}  // namespace velkaro
