// Who presented the certificate of a failed verification: the names of the
// server's leaf certificate, read from its DER form here rather than by either
// TLS library, so that both backends write the very same text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velkaro::tls_detail {

/// The names of a leaf certificate that a failed verification reports. Texts
/// are the certificate's bytes (UTF-8 for the string types that have another
/// encoding) and may hold anything a server chose to put there.
struct PresentedNames {
    std::string subjectCN;     ///< the subject's common name; empty when it has none
    std::string firstDNSName;  ///< the first DNS name among the subject alternative names
    std::string subject;       ///< the whole subject in RFC 4514 form
    std::string issuerCN;      ///< the issuer's common name
    std::string issuerOrg;     ///< the issuer's organisation
    std::string issuer;        ///< the whole issuer in RFC 4514 form
};

/// The names of a DER-encoded X.509 certificate; nullopt when `der` does not
/// hold one. Where a name has several common names (or organisations), the
/// last one, the most specific, is taken.
std::optional<PresentedNames> readPresentedNames(std::string_view der);

/// The names of a distinguished name (the DER of a Name) in RFC 4514 form:
/// last component first. Known attribute types by their short names, string
/// values with RFC 4514 escapes, anything else as "#" and the DER in hex.
/// nullopt when `der` is not a Name.
std::optional<std::string> formatRFC4514(std::string_view der);

/// The longest a name may be in the error text before it is cut.
inline constexpr size_t kMaxPresentedName = 200;

/// `; presented "SUBJECT" issued by "ISSUER"`: SUBJECT is the subject's common
/// name, else the first DNS name, else the whole subject; ISSUER is the
/// issuer's common name, else its organisation, else the whole issuer. Each is
/// escaped as an "exec" error escapes a program name and cut to
/// kMaxPresentedName bytes.
std::string presentedText(const PresentedNames& names);

}  // namespace velkaro::tls_detail
