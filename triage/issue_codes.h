// Stable codes for the summary's issue texts, one per summary rule, and the
// certificate names a failed TLS probe's error ends with.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velkaro::triage {

/// The code of one summary issue: "agent-not-running", "gateway-unreachable",
/// "internet-unreachable", "canary-lookup-failed", "registry-dns-zero",
/// "registry-dns-public", "api-tls-failed", "proxy-detection-error",
/// "agent-files-missing"; "other" for any other text.
std::string_view issueCode(std::string_view issue);

/// Every code issueCode gives, "other" last.
inline constexpr std::string_view kIssueCodes[] = {
    "agent-not-running",    "gateway-unreachable",
    "internet-unreachable", "canary-lookup-failed",
    "registry-dns-zero",    "registry-dns-public",
    "api-tls-failed",       "proxy-detection-error",
    "agent-files-missing",  "other",
};

/// A TLS error split at its closing `; presented "S" issued by "I"`.
struct PresentedCertificate {
    std::string reason;   ///< the error before that tail
    std::string subject;  ///< S, its escapes undone
    std::string issuer;   ///< I, its escapes undone
};

/// The parts of a TLS error that names the certificate the server presented;
/// nullopt when the error does not end that way.
std::optional<PresentedCertificate> splitPresented(std::string_view error);

/// The parts of an issue "TLS to HOST (ADDRESS) failed: ERROR". HOST and
/// ADDRESS are taken as the writer put them; an address never holds " (".
struct APITLSIssue {
    std::string host;
    std::string address;
    std::string error;
};
std::optional<APITLSIssue> splitAPITLSIssue(std::string_view issue);

/// The issuer a failed TLS probe's certificate names ("interceptor": who
/// presented a certificate in the service's place), from an issue text;
/// empty when the issue names none.
std::string interceptorOf(std::string_view issue);

}  // namespace velkaro::triage
