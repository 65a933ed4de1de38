// Reads the names of a presented certificate from its DER bytes: just enough
// of X.509 to find the issuer, the subject and the subject alternative names.
// The bytes come from the network, so every length is checked against what is
// left and nothing is trusted beyond that.
#include "probes/tls_certificate.h"

#include <cstdint>
#include <vector>

#include "util/program_path.h"
#include "util/text.h"
#include "util/utf8.h"

namespace velkaro::tls_detail {

namespace {

// DER tags used here.
constexpr unsigned char kBoolean = 0x01;
constexpr unsigned char kInteger = 0x02;
constexpr unsigned char kOctetString = 0x04;
constexpr unsigned char kOID = 0x06;
constexpr unsigned char kSequence = 0x30;
constexpr unsigned char kSet = 0x31;
constexpr unsigned char kVersion = 0xA0;     // [0] EXPLICIT in TBSCertificate
constexpr unsigned char kExtensions = 0xA3;  // [3] EXPLICIT in TBSCertificate
constexpr unsigned char kDNSName = 0x82;     // [2] IMPLICIT IA5String in GeneralName

// Attribute types and the extension, as their OID content bytes.
constexpr std::string_view kCommonName = "\x55\x04\x03";
constexpr std::string_view kOrganization = "\x55\x04\x0A";
constexpr std::string_view kSubjectAltName = "\x55\x1D\x11";

/// One DER element.
struct Element {
    unsigned char tag = 0;
    std::string_view content;
    std::string_view whole;  ///< tag, length and content
};

/// Takes the next element off the front of `in`. Only the low tag numbers
/// and definite lengths of DER; false on anything else or on a length that
/// runs past the end.
bool next(std::string_view& in, Element& out) {
    if (in.size() < 2) return false;
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(in[i]); };
    out.tag = byte(0);
    if ((out.tag & 0x1F) == 0x1F) return false;  // high tag numbers: not in what we read
    size_t len = byte(1);
    size_t header = 2;
    if (len & 0x80) {
        size_t count = len & 0x7F;
        if (count == 0 || count > 4 || in.size() < 2 + count) return false;
        len = 0;
        for (size_t i = 0; i < count; ++i) len = (len << 8) | byte(2 + i);
        header += count;
    }
    if (len > in.size() - header) return false;
    out.content = in.substr(header, len);
    out.whole = in.substr(0, header + len);
    in.remove_prefix(header + len);
    return true;
}

bool expect(std::string_view& in, unsigned char tag, Element& out) {
    return next(in, out) && out.tag == tag;
}

/// `cp` as UTF-8; a value that is not a Unicode scalar value becomes U+FFFD.
void appendCharacter(std::string& out, uint32_t cp) {
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    appendUTF8(out, cp);
}

/// BMPString (UTF-16 big-endian) as UTF-8; broken units become U+FFFD.
std::string fromUTF16BE(std::string_view s) {
    std::string out;
    const auto unit = [&](size_t i) {
        return static_cast<uint32_t>(static_cast<unsigned char>(s[i]) << 8 |
                                     static_cast<unsigned char>(s[i + 1]));
    };
    size_t i = 0;
    while (i + 1 < s.size()) {
        uint32_t u = unit(i);
        i += 2;
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < s.size()) {
            uint32_t low = unit(i);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                i += 2;
                u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
            }
        }
        appendCharacter(out, u);
    }
    if (i < s.size()) appendCharacter(out, 0xFFFD);  // an odd byte left over
    return out;
}

/// UniversalString (UTF-32 big-endian) as UTF-8; broken units become U+FFFD.
std::string fromUTF32BE(std::string_view s) {
    std::string out;
    size_t i = 0;
    for (; i + 3 < s.size(); i += 4) {
        uint32_t cp = 0;
        for (size_t k = 0; k < 4; ++k) cp = cp << 8 | static_cast<unsigned char>(s[i + k]);
        appendCharacter(out, cp);
    }
    if (i < s.size()) appendCharacter(out, 0xFFFD);
    return out;
}

/// TeletexString as UTF-8. Certificate authorities put Latin-1 in it, and
/// some UTF-8; nobody writes the T.61 repertoire itself. So, as Windows reads
/// it: text that is valid UTF-8 is taken as UTF-8, anything else byte by byte
/// as Latin-1 (the way OpenSSL reads every TeletexString).
std::string fromTeletex(std::string_view s) {
    if (isValidUTF8(s)) return std::string(s);
    std::string out;
    for (unsigned char c : s) appendUTF8(out, c);
    return out;
}

/// The text of a string value; nullopt for a value that is not a string.
/// The single-byte types other than TeletexString keep their bytes as they
/// are, whatever they hold.
std::optional<std::string> stringValue(const Element& value) {
    switch (value.tag) {
        case 0x0C:  // UTF8String
        case 0x12:  // NumericString
        case 0x13:  // PrintableString
        case 0x16:  // IA5String
        case 0x1A:  // VisibleString
            return std::string(value.content);
        case 0x14:  // TeletexString
            return fromTeletex(value.content);
        case 0x1E:  // BMPString
            return fromUTF16BE(value.content);
        case 0x1C:  // UniversalString
            return fromUTF32BE(value.content);
        default:
            return std::nullopt;
    }
}

std::string hexOf(std::string_view bytes) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
    return out;
}

/// Dotted decimal of an OID's content; nullopt when it is malformed.
std::optional<std::string> dottedOID(std::string_view content) {
    if (content.empty() || (static_cast<unsigned char>(content.back()) & 0x80)) return std::nullopt;
    std::string out;
    uint64_t arc = 0;
    bool first = true;
    for (unsigned char c : content) {
        if (arc > (UINT64_MAX >> 7)) return std::nullopt;
        arc = arc << 7 | (c & 0x7F);
        if (c & 0x80) continue;
        if (first) {
            uint64_t top = arc < 40 ? 0 : arc < 80 ? 1 : 2;
            out = std::to_string(top) + "." + std::to_string(arc - top * 40);
            first = false;
        } else {
            out += '.';
            out += std::to_string(arc);
        }
        arc = 0;
    }
    return out;
}

/// The short name RFC 4514 gives an attribute type, or empty.
std::string_view shortName(std::string_view oid) {
    struct Known {
        std::string_view oid, name;
    };
    static constexpr Known kKnown[] = {
        {"\x55\x04\x03", "CN"},
        {"\x55\x04\x07", "L"},
        {"\x55\x04\x08", "ST"},
        {"\x55\x04\x0A", "O"},
        {"\x55\x04\x0B", "OU"},
        {"\x55\x04\x06", "C"},
        {"\x55\x04\x09", "STREET"},
        {"\x09\x92\x26\x89\x93\xF2\x2C\x64\x01\x19", "DC"},
        {"\x09\x92\x26\x89\x93\xF2\x2C\x64\x01\x01", "UID"},
    };
    for (const Known& k : kKnown) {
        if (k.oid == oid) return k.name;
    }
    return {};
}

/// A string value with the escapes of RFC 4514.
std::string escapeRFC4514(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        bool edge = (i == 0 && (c == ' ' || c == '#')) || (i + 1 == s.size() && c == ' ');
        if (c == '\0') {
            out += "\\00";
            continue;
        }
        if (edge || c == '"' || c == '+' || c == ',' || c == ';' || c == '<' || c == '>' ||
            c == '\\') {
            out += '\\';
        }
        out += c;
    }
    return out;
}

struct Attribute {
    std::string_view oid;  ///< OID content bytes
    Element value;
};

using Name = std::vector<std::vector<Attribute>>;  ///< RDNs in DER order

std::optional<Name> readName(std::string_view der) {
    Element seq;
    if (!expect(der, kSequence, seq) || !der.empty()) return std::nullopt;
    Name name;
    std::string_view rdns = seq.content;
    while (!rdns.empty()) {
        Element set;
        if (!expect(rdns, kSet, set)) return std::nullopt;
        std::vector<Attribute> rdn;
        std::string_view atvs = set.content;
        while (!atvs.empty()) {
            Element atv, oid, value;
            if (!expect(atvs, kSequence, atv)) return std::nullopt;
            std::string_view parts = atv.content;
            if (!expect(parts, kOID, oid) || !next(parts, value) || !parts.empty()) {
                return std::nullopt;
            }
            if (!dottedOID(oid.content)) return std::nullopt;
            rdn.push_back({oid.content, value});
        }
        if (rdn.empty()) return std::nullopt;
        name.push_back(std::move(rdn));
    }
    return name;
}

/// The value as text: the string, or "#" and the DER in hex.
std::string valueText(const Element& value) {
    if (auto s = stringValue(value)) return *s;
    std::string out = "#";
    out += hexOf(value.whole);
    return out;
}

/// The last non-empty value of the type in the name, or empty.
std::string lastOf(const Name& name, std::string_view oid) {
    std::string found;
    for (const auto& rdn : name) {
        for (const Attribute& a : rdn) {
            if (a.oid != oid) continue;
            std::string text = valueText(a.value);
            if (!text.empty()) found = std::move(text);
        }
    }
    return found;
}

std::string rfc4514(const Name& name) {
    std::string out;
    for (auto rdn = name.rbegin(); rdn != name.rend(); ++rdn) {
        if (!out.empty()) out += ',';
        bool firstInRDN = true;
        for (const Attribute& a : *rdn) {
            if (!firstInRDN) out += '+';
            firstInRDN = false;
            std::string_view type = shortName(a.oid);
            std::optional<std::string> text = stringValue(a.value);
            if (!type.empty() && text) {
                out += std::string(type) + "=" + escapeRFC4514(*text);
            } else {
                // Dotted types and values that are not strings: the BER in hex.
                std::string dotted = type.empty() ? *dottedOID(a.oid) : std::string(type);
                out += dotted + "=#" + hexOf(a.value.whole);
            }
        }
    }
    return out;
}

/// The first non-empty DNS name of a subjectAltName extension's value.
std::string firstDNSName(std::string_view extValue) {
    Element names;
    if (!expect(extValue, kSequence, names)) return {};
    std::string_view rest = names.content;
    Element gn;
    while (next(rest, gn)) {
        if (gn.tag == kDNSName && !gn.content.empty()) return std::string(gn.content);
    }
    return {};
}

/// The subjectAltName's first DNS name from the content of [3] extensions.
std::string dnsNameFromExtensions(std::string_view explicitContent) {
    Element list;
    if (!expect(explicitContent, kSequence, list)) return {};
    std::string_view rest = list.content;
    Element ext;
    while (expect(rest, kSequence, ext)) {
        std::string_view parts = ext.content;
        Element oid, item;
        if (!expect(parts, kOID, oid) || !next(parts, item)) return {};
        if (item.tag == kBoolean && !next(parts, item)) return {};
        if (item.tag != kOctetString) return {};
        if (oid.content == kSubjectAltName) return firstDNSName(item.content);
    }
    return {};
}

}  // namespace

std::optional<std::string> formatRFC4514(std::string_view der) {
    std::optional<Name> name = readName(der);
    if (!name) return std::nullopt;
    return rfc4514(*name);
}

std::optional<PresentedNames> readPresentedNames(std::string_view der) {
    Element cert, tbs;
    if (!expect(der, kSequence, cert)) return std::nullopt;
    std::string_view certParts = cert.content;
    if (!expect(certParts, kSequence, tbs)) return std::nullopt;

    std::string_view rest = tbs.content;
    Element e;
    if (!next(rest, e)) return std::nullopt;
    if (e.tag == kVersion && !next(rest, e)) return std::nullopt;
    if (e.tag != kInteger) return std::nullopt;  // serial number
    Element signature, issuerEl, validity, subjectEl, publicKey;
    if (!expect(rest, kSequence, signature) || !expect(rest, kSequence, issuerEl) ||
        !expect(rest, kSequence, validity) || !expect(rest, kSequence, subjectEl) ||
        !expect(rest, kSequence, publicKey)) {
        return std::nullopt;
    }
    std::optional<Name> issuer = readName(issuerEl.whole);
    std::optional<Name> subject = readName(subjectEl.whole);
    if (!issuer || !subject) return std::nullopt;

    PresentedNames out;
    while (next(rest, e)) {  // the optional unique identifiers, then extensions
        if (e.tag == kExtensions) {
            out.firstDNSName = dnsNameFromExtensions(e.content);
            break;
        }
    }
    out.subjectCN = lastOf(*subject, kCommonName);
    out.subject = rfc4514(*subject);
    out.issuerCN = lastOf(*issuer, kCommonName);
    out.issuerOrg = lastOf(*issuer, kOrganization);
    out.issuer = rfc4514(*issuer);
    return out;
}

std::string presentedText(const PresentedNames& names) {
    const std::string& subject = !names.subjectCN.empty()      ? names.subjectCN
                                 : !names.firstDNSName.empty() ? names.firstDNSName
                                                               : names.subject;
    const std::string& issuer = !names.issuerCN.empty()    ? names.issuerCN
                                : !names.issuerOrg.empty() ? names.issuerOrg
                                                           : names.issuer;
    return "; presented " + quoteNameCut(subject, kMaxPresentedName) + " issued by " +
           quoteNameCut(issuer, kMaxPresentedName);
}

}  // namespace velkaro::tls_detail
