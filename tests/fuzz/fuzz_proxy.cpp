// The proxy readers and the password masking. Input parts, cut at NUL bytes:
// a tool output (read as netsh and as reg output), then text before a proxy
// value, its user, its password, its host, and text after it.
//
// What must hold: with any text before it and no "@" after its host, a value
// user:password@host loses every byte of its password, and the kept text
// before the mask ends at or before the user's colon. Masking twice changes
// nothing more.
#include <algorithm>
#include <array>

#include "fuzz_support.h"
#include "host/proxy.h"

using namespace velkaro;

namespace {

bool isSchemeChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '-' || c == '.';
}

// "http://x@h" cannot be told from user "http" with password "//x"; the
// masking reads it as a scheme, which is its documented choice.
bool readsAsScheme(const std::string& text, size_t colon, const std::string& password) {
    if (password.rfind("//", 0) != 0) return false;
    size_t start = colon;
    while (start > 0 && isSchemeChar(text[start - 1])) --start;
    std::string word = text.substr(start, colon - start);
    std::transform(word.begin(), word.end(), word.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });
    static const std::array<std::string_view, 7> schemes = {"http",    "https",  "socks",  "socks4",
                                                            "socks4a", "socks5", "socks5h"};
    return std::find(schemes.begin(), schemes.end(), word) != schemes.end();
}

std::string without(std::string s, std::string_view chars) {
    s.erase(std::remove_if(s.begin(), s.end(),
                           [&](char c) { return chars.find(c) != std::string_view::npos; }),
            s.end());
    return s;
}

void checkMasked(const std::string& before, const std::string& user, const std::string& password,
                 const std::string& host, const std::string& after, bool byLine) {
    if (password.empty()) return;
    const std::string text = before + user + ":" + password + "@" + host + after;
    const size_t colon = before.size() + user.size();
    const size_t at = colon + 1 + password.size();
    if (readsAsScheme(text, colon, password)) return;
    const std::string out =
        byLine ? redactProxyCredentialsByLine(text) : redactProxyCredentials(text);
    const std::string tail = "****" + text.substr(at);
    FUZZ_CHECK(
        out.size() >= tail.size() && out.compare(out.size() - tail.size(), tail.size(), tail) == 0,
        out);
    const size_t kept = out.size() - tail.size();
    FUZZ_CHECK(kept <= colon + 1 && out.compare(0, kept, text, 0, kept) == 0, out);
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
    }

    // A user holds no colon or "@"; a host and what follows it hold no "@".
    const std::string before = fuzz::part(parts, 1);
    const std::string user = without(fuzz::part(parts, 2), ":@");
    const std::string password = fuzz::part(parts, 3);
    const std::string host = without(fuzz::part(parts, 4), "@");
    const std::string after = without(fuzz::part(parts, 5), "@");
    checkMasked(before, user, password, host, after, false);
    checkMasked(without(before, "\r\n"), without(user, "\r\n"), without(password, "\r\n"),
                without(host, "\r\n"), without(after, "\r\n"), true);
    return 0;
}
