// The proxy readers and the password masking. Input parts, cut at NUL bytes:
// a tool output (read as netsh and as reg output), then text before a proxy
// value, its user, its password, its host, and text after it.
//
// What must hold: with any text before it, a value user:password@host loses
// every byte of its password, whatever the password holds (line feeds
// included) and whatever "@" follows the host; the text before may be a list
// whose earlier entries hold no password (a proxy URL with a host and port
// alone, or a user alone), and no password of any entry survives: each line's part of the
// password lies inside a part replaced by "****", and the kept text before
// the mask ends at or before the user's colon. This holds for the value on
// its own and as the data of a reg value line, with the lines that continue
// it. Masking twice changes nothing more.
#include <algorithm>
#include <array>
#include <optional>

#include "fuzz_support.h"
#include "host/proxy.h"

using namespace velkaro;

namespace {

bool isSchemeChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '-' || c == '.';
}

std::string lowerASCII(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });
    return s;
}

bool isProxyScheme(const std::string& word) {
    static const std::array<std::string_view, 7> schemes = {"http",    "https",  "socks",  "socks4",
                                                            "socks4a", "socks5", "socks5h"};
    return std::find(schemes.begin(), schemes.end(), lowerASCII(word)) != schemes.end();
}

// "http://x@h" cannot be told from user "http" with password "//x"; the
// masking reads it as a scheme, which is its documented choice.
bool readsAsScheme(const std::string& text, size_t colon, const std::string& password) {
    if (password.rfind("//", 0) != 0) return false;
    size_t start = colon;
    while (start > 0 && isSchemeChar(text[start - 1])) --start;
    return isProxyScheme(text.substr(start, colon - start));
}

bool allDigits(const std::string& s) {
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// In "scheme://authority/...", the documented choices: a colon past the
// authority is in the path, not a user's; an authority that reads as a host
// and a port holds no credentials (a password of digits before a "/" reads as
// a port); and a colon after the authority's last "@" is the host's.
bool urlRulesKeepIt(const std::string& text, size_t colon) {
    size_t scheme = 0;
    while (scheme < text.size() && isSchemeChar(text[scheme])) ++scheme;
    if (scheme == 0 || text.compare(scheme, 3, "://") != 0 ||
        !isProxyScheme(text.substr(0, scheme)))
        return false;
    const size_t start = scheme + 3;
    const size_t end = std::min(text.find_first_of("/?#", start), text.size());
    if (colon >= end) return true;
    const std::string authority = text.substr(start, end - start);
    const size_t at = authority.rfind('@');
    if (at != std::string::npos) return colon - start > at;
    const size_t close = authority[0] == '[' ? authority.find(']') : std::string::npos;
    const size_t portColon = close != std::string::npos ? close + 1 : authority.find(':');
    if (portColon == std::string::npos || portColon == authority.size()) return true;
    return authority[portColon] == ':' && portColon > 0 &&
           authority.find(':', portColon + 1) == std::string::npos &&
           allDigits(authority.substr(portColon + 1));
}

std::string without(std::string s, std::string_view chars) {
    s.erase(std::remove_if(s.begin(), s.end(),
                           [&](char c) { return chars.find(c) != std::string_view::npos; }),
            s.end());
    return s;
}

/// `out` is `in` with one part [a, b) replaced by "****" (or nothing replaced,
/// when [from, to) is empty), where [a, b) covers [from, to) and a <= keep.
bool maskedCovering(std::string_view in, std::string_view out, size_t from, size_t to,
                    size_t keep) {
    if (from >= to && in == out) return true;
    if (out.size() < 4) return false;
    for (size_t a = 0; a <= std::min({keep, from, in.size()}); ++a) {
        if (out.compare(0, a, in.substr(0, a)) != 0 || out.compare(a, 4, "****") != 0) continue;
        const size_t rest = out.size() - a - 4;
        if (rest > in.size()) continue;
        const size_t b = in.size() - rest;
        if (b >= std::max(to, a) && out.compare(a + 4, rest, in.substr(b)) == 0) return true;
    }
    return false;
}

std::vector<std::string_view> linesOf(std::string_view s) {
    std::vector<std::string_view> lines;
    for (size_t pos = 0;;) {
        const size_t end = s.find('\n', pos);
        lines.push_back(s.substr(pos, end == std::string_view::npos ? end : end - pos));
        if (end == std::string_view::npos) return lines;
        pos = end + 1;
    }
}

/// The password [from, to) of `in` is gone from `out` line by line; the lines
/// before and after the password's lines are unchanged.
void checkMaskedLines(const std::string& in, const std::string& out, size_t from, size_t to,
                      size_t colon) {
    const auto inLines = linesOf(in);
    const auto outLines = linesOf(out);
    FUZZ_CHECK(inLines.size() == outLines.size(), out);
    size_t lineStart = 0;
    for (size_t k = 0; k < inLines.size(); ++k) {
        const size_t lineEnd = lineStart + inLines[k].size();
        const size_t f = std::clamp(from, lineStart, lineEnd) - lineStart;
        const size_t t = std::clamp(to, lineStart, lineEnd) - lineStart;
        const size_t keep = colon >= lineStart && colon < lineEnd ? colon + 1 - lineStart : 0;
        FUZZ_CHECK(f >= t || maskedCovering(inLines[k], outLines[k], f, t, keep), outLines[k]);
        lineStart = lineEnd + 1;
    }
}

/// The value's user:password@host, or nothing when a documented choice keeps
/// it: {value, colon, at}.
struct Model {
    std::string value;
    size_t colon = 0;
    size_t at = 0;
};

/// The entries of a list are separated by these; each is read with the rules
/// above on its own.
constexpr std::string_view kSeparators = ";, \t\r\n\v\f";

std::optional<Model> model(const std::string& before, const std::string& user,
                           const std::string& password, const std::string& host,
                           const std::string& after) {
    if (password.empty()) return std::nullopt;
    Model m;
    m.value = before + user + ":" + password + "@" + host + after;
    m.colon = before.size() + user.size();
    m.at = m.colon + 1 + password.size();
    // The entry that holds the user's colon begins after the last separator
    // before it.
    const size_t lastSeparator = m.value.find_last_of(kSeparators, m.colon);
    const size_t entry = lastSeparator == std::string::npos ? 0 : lastSeparator + 1;
    if (readsAsScheme(m.value, m.colon, password) ||
        urlRulesKeepIt(m.value.substr(entry), m.colon - entry))
        return std::nullopt;
    return m;
}

/// The value on its own: one text, line feeds and all.
void checkValue(const std::optional<Model>& m) {
    if (!m) return;
    const std::string out = redactProxyCredentials(m->value);
    FUZZ_CHECK(maskedCovering(m->value, out, m->colon + 1, m->at, m->colon + 1), out);
}

/// The value as reg prints it, with a value after it. A line of the password
/// that itself reads as a reg value or key line would begin a new value:
/// documented, and left out here.
void checkRegValue(const std::optional<Model>& m) {
    if (!m) return;
    const std::string_view rest = std::string_view(m->value).substr(m->colon + 1);
    for (size_t nl = rest.find('\n'); nl != std::string_view::npos; nl = rest.find('\n', nl + 1)) {
        const std::string_view line = rest.substr(nl + 1, rest.find('\n', nl + 1) - nl - 1);
        const bool blankFirst =
            !line.empty() && std::string_view(" \t\v\f").find(line[0]) != std::string_view::npos;
        if (line.starts_with("HKEY_") ||
            (blankFirst && line.find("REG_") != std::string_view::npos))
            return;
    }
    const std::string prefix = "    ProxyServer    REG_SZ    ";
    const std::string next = "\r\n    ProxyOverride    REG_SZ    <local>;it@corp\r\n";
    const std::string reg = prefix + m->value + next;
    const std::string out = redactProxyCredentialsByLine(reg);
    checkMaskedLines(reg, out, prefix.size() + m->colon + 1, prefix.size() + m->at,
                     prefix.size() + m->colon);
    FUZZ_CHECK(out.ends_with(next), out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto parts = fuzz::splitAtNul(fuzz::asText(data, size));
    const std::string& tool = fuzz::part(parts, 0);

    CommandResult run;
    run.Success = true;
    run.Stdout = tool;
    const ProxyWinHTTP winhttp = readWinHTTPProxy(run);
    FUZZ_CHECK(winhttp.Source == kWinHTTPSource, winhttp.Source);
    const ProxyWinINET wininet = readWinINETProxy(run);
    FUZZ_CHECK(wininet.RawOutput == tool, "raw output kept");
    parseProxyEnable(fuzz::part(parts, 1));

    for (const std::string& t : {tool, winhttp.Proxy, wininet.ProxyServer}) {
        const std::string once = redactProxyCredentials(t);
        FUZZ_CHECK(redactProxyCredentials(once) == once, once);
        if (t.find('@') == std::string::npos) FUZZ_CHECK(once == t, once);
        const std::string lines = redactProxyCredentialsByLine(t);
        FUZZ_CHECK(redactProxyCredentialsByLine(lines) == lines, lines);
        if (t.find('@') == std::string::npos) FUZZ_CHECK(lines == t, lines);
    }

    // A user holds no colon or "@"; a host holds no "@"; the text after the
    // host may hold a later "@".
    checkValue(model(fuzz::part(parts, 1), without(fuzz::part(parts, 2), ":@"),
                     fuzz::part(parts, 3), without(fuzz::part(parts, 4), "@"),
                     fuzz::part(parts, 5)));
    // As reg data: no line ends outside the password, which holds any line
    // feed but no CR (one before a line feed is kept as the line's end).
    // Leading blanks belong to reg's column padding.
    std::string before = without(fuzz::part(parts, 1), "\r\n");
    std::string user = without(fuzz::part(parts, 2), ":@\r\n");
    before.erase(0, before.find_first_not_of(" \t\v\f"));
    if (before.empty()) user.erase(0, user.find_first_not_of(" \t\v\f"));
    checkRegValue(model(before, user, without(fuzz::part(parts, 3), "\r"),
                        without(fuzz::part(parts, 4), "@\r\n"),
                        without(fuzz::part(parts, 5), "\r\n")));
    return 0;
}
