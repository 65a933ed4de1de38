#include "triage/issue_codes.h"

#include <array>
#include <utility>

#include "util/text.h"
#include "util/utf8.h"

namespace velkaro::triage {
namespace {

struct Rule {
    std::string_view text;  // the whole text, or its fixed beginning
    bool prefix;
    std::string_view code;
};

// The summary's message texts, one per rule that appends issues.
constexpr std::array<Rule, 8> kRules{{
    {"Quellbox process not running", false, "agent-not-running"},
    {"Gateway ping failed", false, "gateway-unreachable"},
    {"Internet ping failed", false, "internet-unreachable"},
    {"Canary lookup failed: ", true, "canary-lookup-failed"},
    {"Registry DNS override uses 0.0.0.0 on ", true, "registry-dns-zero"},
    {"Registry DNS override uses public IP on ", true, "registry-dns-public"},
    {"Proxy detection error: ", true, "proxy-detection-error"},
    {"Missing agent files: ", true, "agent-files-missing"},
}};

// Reads a name as the probes quote it (double quotes, backslash escapes) from
// `s` at `i`, which must be at the opening quote; leaves `i` past the closing one.
std::optional<std::string> readQuoted(std::string_view s, size_t& i) {
    if (i >= s.size() || s[i] != '"') return std::nullopt;
    std::string out;
    for (++i; i < s.size(); ++i) {
        char c = s[i];
        if (c == '"') {
            ++i;
            return out;
        }
        if (c != '\\') {
            out += c;
            continue;
        }
        if (++i >= s.size()) return std::nullopt;
        size_t digits = 0;
        switch (s[i]) {
            case 'a':
                out += '\a';
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'v':
                out += '\v';
                break;
            case '\\':
            case '"':
                out += s[i];
                break;
            case 'x':
                digits = 2;
                break;
            case 'u':
                digits = 4;
                break;
            case 'U':
                digits = 8;
                break;
            default:
                return std::nullopt;
        }
        if (digits == 0) continue;
        uint32_t v = 0;
        for (size_t k = 1; k <= digits; ++k) {
            if (i + k >= s.size() || hexValue(s[i + k]) < 0) return std::nullopt;
            v = v * 16 + static_cast<uint32_t>(hexValue(s[i + k]));
        }
        i += digits;
        if (digits == 2)
            out += static_cast<char>(v);  // \xNN is one byte, also one that is not UTF-8
        else if (v <= 0x10FFFF && (v < 0xD800 || v > 0xDFFF))
            appendUTF8(out, v);
        else
            return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

std::string_view issueCode(std::string_view issue) {
    for (const Rule& r : kRules)
        if (r.prefix ? issue.starts_with(r.text) : issue == r.text) return r.code;
    if (splitAPITLSIssue(issue)) return "api-tls-failed";
    return "other";
}

std::optional<PresentedCertificate> splitPresented(std::string_view error) {
    // The tail's opening can also stand inside the subject, before its
    // closing quote ("; presented " is a name too): try each, last first.
    constexpr std::string_view kOpen = "; presented \"";
    constexpr std::string_view kIssued = " issued by ";
    for (size_t start = error.rfind(kOpen); start != std::string_view::npos;
         start = start == 0 ? std::string_view::npos : error.rfind(kOpen, start - 1)) {
        size_t i = start + kOpen.size() - 1;
        std::optional<std::string> subject = readQuoted(error, i);
        if (!subject || error.substr(i, kIssued.size()) != kIssued) continue;
        i += kIssued.size();
        std::optional<std::string> issuer = readQuoted(error, i);
        if (!issuer || i != error.size()) continue;
        return PresentedCertificate{std::string(error.substr(0, start)), std::move(*subject),
                                    std::move(*issuer)};
    }
    return std::nullopt;
}

std::optional<APITLSIssue> splitAPITLSIssue(std::string_view issue) {
    constexpr std::string_view kStart = "TLS to ";
    constexpr std::string_view kFailed = ") failed: ";
    if (!issue.starts_with(kStart)) return std::nullopt;
    const size_t failed = issue.find(kFailed, kStart.size());
    if (failed == std::string_view::npos) return std::nullopt;
    const std::string_view head = issue.substr(kStart.size(), failed - kStart.size());
    const size_t open = head.rfind(" (");
    if (open == std::string_view::npos) return std::nullopt;
    return APITLSIssue{std::string(head.substr(0, open)), std::string(head.substr(open + 2)),
                       std::string(issue.substr(failed + kFailed.size()))};
}

std::string interceptorOf(std::string_view issue) {
    std::optional<APITLSIssue> tls = splitAPITLSIssue(issue);
    if (!tls) return {};
    std::optional<PresentedCertificate> cert = splitPresented(tls->error);
    return cert ? cert->issuer : std::string();
}

}  // namespace velkaro::triage
