// The names of a presented certificate in the text of a failed verification:
// which name is shown, how it is escaped and cut, and the DER reader over
// certificates assembled here byte by byte (the same on every platform).
#include "probes/tls_certificate.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "probes/tls.h"

namespace velkaro::tls_detail {
namespace {

// ---- a small DER writer for the fixtures ----

std::string tlv(unsigned char tag, std::string_view content) {
    std::string out(1, static_cast<char>(tag));
    size_t n = content.size();
    if (n < 0x80) {
        out += static_cast<char>(n);
    } else if (n < 0x100) {
        out += '\x81';
        out += static_cast<char>(n);
    } else {
        out += '\x82';
        out += static_cast<char>(n >> 8);
        out += static_cast<char>(n & 0xFF);
    }
    out += content;
    return out;
}

std::string seq(std::initializer_list<std::string> parts) {
    std::string content;
    for (const auto& p : parts) content += p;
    return tlv(0x30, content);
}

const std::string kCN = "\x55\x04\x03";
const std::string kO = "\x55\x04\x0A";
const std::string kOU = "\x55\x04\x0B";
const std::string kC = "\x55\x04\x06";
const std::string kDC = "\x09\x92\x26\x89\x93\xF2\x2C\x64\x01\x19";
const std::string kEmail = "\x2A\x86\x48\x86\xF7\x0D\x01\x09\x01";

constexpr unsigned char kUTF8 = 0x0C, kPrintable = 0x13, kIA5 = 0x16, kBMP = 0x1E,
                        kUniversal = 0x1C, kT61 = 0x14;

struct Attr {
    std::string oid;
    unsigned char type;
    std::string value;
};

/// A Name from RDNs in DER order, each RDN one or more attributes.
std::string name(const std::vector<std::vector<Attr>>& rdns) {
    std::string content;
    for (const auto& rdn : rdns) {
        std::string set;
        for (const Attr& a : rdn) set += seq({tlv(0x06, a.oid), tlv(a.type, a.value)});
        content += tlv(0x31, set);
    }
    return tlv(0x30, content);
}

std::string cn(const std::string& value, unsigned char type = kUTF8) {
    return name({{{kCN, type, value}}});
}

struct GeneralName {
    unsigned char tag;  // 0x82 DNS, 0x87 IP, 0x81 e-mail
    std::string value;
};

std::string sanExtension(const std::vector<GeneralName>& names, bool critical = false) {
    std::string list;
    for (const auto& n : names) list += tlv(n.tag, n.value);
    return seq({tlv(0x06, "\x55\x1D\x11"), critical ? tlv(0x01, "\xFF") : std::string(),
                tlv(0x04, tlv(0x30, list))});
}

std::string otherExtension() {  // basicConstraints, CA:FALSE
    return seq({tlv(0x06, "\x55\x1D\x13"), tlv(0x01, "\xFF"), tlv(0x04, seq({}))});
}

/// A certificate with the given names and extensions (none: no [3] at all).
/// Signature and key are placeholders: the reader never looks at them.
std::string certificate(const std::string& issuer, const std::string& subject,
                        const std::vector<std::string>& extensions = {}, bool v1 = false) {
    const std::string alg = seq({tlv(0x06, "\x2A\x86\x48\xCE\x3D\x04\x03\x02")});
    std::string tbs;
    if (!v1) tbs += tlv(0xA0, tlv(0x02, "\x02"));
    tbs += tlv(0x02, "\x01\x23") + alg + issuer;
    tbs += seq({tlv(0x17, "260101000000Z"), tlv(0x17, "270101000000Z")});
    tbs += subject;
    tbs += seq(
        {seq({tlv(0x06, "\x2A\x86\x48\xCE\x3D\x02\x01")}), tlv(0x03, std::string("\0\x04", 2))});
    if (!extensions.empty()) {
        std::string list;
        for (const auto& e : extensions) list += e;
        tbs += tlv(0xA3, tlv(0x30, list));
    }
    return seq({tlv(0x30, tbs), alg, tlv(0x03, std::string("\0\x01", 2))});
}

const std::string kInspectionCA = name({{{kC, kPrintable, "DE"}},
                                        {{kO, kUTF8, "Example Security"}},
                                        {{kCN, kUTF8, "Test Inspection CA"}}});

// ---- choosing, escaping and cutting the names ----

TEST(PresentedText, ChoosesTheNames) {
    struct Case {
        const char* label;
        PresentedNames names;
        std::string want;
    };
    const Case cases[] = {
        {"common names",
         {"api1.example.net", "other", "CN=x", "Example Inspection CA", "Org", "CN=y"},
         "; presented \"api1.example.net\" issued by \"Example Inspection CA\""},
        {"no subject CN: first DNS name",
         {"", "localhost", "O=Org", "CA", "", ""},
         "; presented \"localhost\" issued by \"CA\""},
        {"neither: whole subject",
         {"", "", "O=Org,C=US", "CA", "", ""},
         "; presented \"O=Org,C=US\" issued by \"CA\""},
        {"no issuer CN: organisation",
         {"a", "", "", "", "Web Shield Inc", "O=Web Shield Inc"},
         "; presented \"a\" issued by \"Web Shield Inc\""},
        {"neither: whole issuer",
         {"a", "", "", "", "", "OU=Gateway,C=DE"},
         "; presented \"a\" issued by \"OU=Gateway,C=DE\""},
        {"empty names", {}, "; presented \"\" issued by \"\""},
        {"escaped",
         {"a\"b\nc\xff", "", "", "C:\\CA\t", "", ""},
         "; presented \"a\\\"b\\nc\\xff\" issued by \"C:\\\\CA\\t\""},
        // Characters that show nothing cannot make one name look like another.
        {"invisible characters",
         {"bank\xCD\x8F.example\xF3\xA0\x80\x81", "", "", "\xE3\x85\xA4Trusted CA\xEF\xBE\xA0", "",
          ""},
         "; presented \"bank\\u034f.example\\U000e0001\" issued by \"\\u3164Trusted "
         "CA\\uffa0\""},
    };
    for (const Case& c : cases) EXPECT_EQ(presentedText(c.names), c.want) << c.label;
}

TEST(PresentedText, LongNamesAreCutAtACharacterBoundary) {
    // 196 bytes, a three-byte euro sign across the cut, then more: 300 bytes.
    const std::string subject = std::string(196, 's') + "\xE2\x82\xAC" + std::string(101, 't');
    const std::string issuer(201, 'i');
    PresentedNames names;
    names.subjectCN = subject;
    names.issuerCN = issuer;
    EXPECT_EQ(presentedText(names), "; presented \"" + std::string(196, 's') +
                                        "...\" issued by \"" + std::string(197, 'i') + "...\"");

    names.subjectCN = std::string(200, 's');  // exactly at the limit: whole
    names.issuerCN = std::string(199, 'i') + "\xFF\xFF";
    EXPECT_EQ(presentedText(names), "; presented \"" + std::string(200, 's') + "\" issued by \"" +
                                        std::string(197, 'i') + "...\"");
}

// ---- the DER reader ----

TEST(ReadPresentedNames, FromCertificates) {
    struct Case {
        const char* label;
        std::string der;
        PresentedNames want;
    };
    const std::string localhost = cn("localhost", kPrintable);
    const Case cases[] = {
        {"leaf of an inspection CA",
         certificate(kInspectionCA, localhost,
                     {otherExtension(), sanExtension({{0x82, "localhost"}})}),
         {"localhost", "localhost", "CN=localhost", "Test Inspection CA", "Example Security",
          "CN=Test Inspection CA,O=Example Security,C=DE"}},
        {"no common name; the first DNS name after an IP address, critical extension",
         certificate(kInspectionCA, name({{{kO, kUTF8, "Shop"}}}),
                     {sanExtension({{0x87, std::string("\x7F\0\0\x01", 4)},
                                    {0x82, "www.example.net"},
                                    {0x82, "example.net"}},
                                   true)}),
         {"", "www.example.net", "O=Shop", "Test Inspection CA", "Example Security",
          "CN=Test Inspection CA,O=Example Security,C=DE"}},
        {"version 1, no extensions, issuer without CN",
         certificate(name({{{kC, kPrintable, "US"}}, {{kO, kPrintable, "Gateway Corp"}}}),
                     localhost, {}, true),
         {"localhost", "", "CN=localhost", "", "Gateway Corp", "O=Gateway Corp,C=US"}},
        {"several common names: the last, most specific one",
         certificate(name({{{kCN, kUTF8, "Root"}}, {{kCN, kUTF8, "Issuing"}}}),
                     name({{{kCN, kUTF8, "outer"}}, {{kCN, kUTF8, "inner"}}, {{kCN, kUTF8, ""}}})),
         {"inner", "", "CN=,CN=inner,CN=outer", "Issuing", "", "CN=Issuing,CN=Root"}},
        {"empty subject, empty DNS name skipped",
         certificate(kInspectionCA, name({}), {sanExtension({{0x82, ""}, {0x82, "b.test"}})}),
         {"", "b.test", "", "Test Inspection CA", "Example Security",
          "CN=Test Inspection CA,O=Example Security,C=DE"}},
        {"wide string types become UTF-8",
         certificate(cn(std::string("\0C\0A\xD8\x3D\xDE\x00", 8), kBMP),
                     cn(std::string("\0\0\0h\0\0\0\xE9", 8), kUniversal)),
         {"h\xC3\xA9", "", "CN=h\xC3\xA9", "CA\xF0\x9F\x98\x80", "", "CN=CA\xF0\x9F\x98\x80"}},
        {"broken wide strings give replacement characters",
         certificate(cn(std::string("\xDC\x00\0A\0", 5), kBMP),
                     cn(std::string("\0\0\0", 3), kUniversal)),
         {"\xEF\xBF\xBD", "", "CN=\xEF\xBF\xBD",
          "\xEF\xBF\xBD"
          "A\xEF\xBF\xBD",
          "",
          "CN=\xEF\xBF\xBD"
          "A\xEF\xBF\xBD"}},
        {"other single-byte strings keep their bytes",
         certificate(cn("caf\xE9", kIA5), cn("a\"b\nc\xFF", kUTF8)),
         {"a\"b\nc\xFF", "", "CN=a\\\"b\nc\xFF", "caf\xE9", "", "CN=caf\xE9"}},
        // Certificate authorities write Latin-1 into a TeletexString, some
        // UTF-8; read as Windows reads it.
        {"TeletexString: Latin-1",
         certificate(cn("Stra\xDF"
                        "e \xA0\xFF",
                        kT61),
                     cn("M\xFCnchen", kT61)),
         {"M\xC3\xBCnchen", "", "CN=M\xC3\xBCnchen",
          "Stra\xC3\x9F"
          "e \xC2\xA0\xC3\xBF",
          "",
          "CN=Stra\xC3\x9F"
          "e \xC2\xA0\xC3\xBF"}},
        {"TeletexString: UTF-8 kept",
         certificate(cn("caf\xC3\xA9", kT61), cn("plain", kT61)),
         {"plain", "", "CN=plain", "caf\xC3\xA9", "", "CN=caf\xC3\xA9"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        auto got = readPresentedNames(c.der);
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(got->subjectCN, c.want.subjectCN);
        EXPECT_EQ(got->firstDNSName, c.want.firstDNSName);
        EXPECT_EQ(got->subject, c.want.subject);
        EXPECT_EQ(got->issuerCN, c.want.issuerCN);
        EXPECT_EQ(got->issuerOrg, c.want.issuerOrg);
        EXPECT_EQ(got->issuer, c.want.issuer);
    }
}

TEST(FormatRFC4514, EscapesTypesAndValues) {
    struct Case {
        const char* label;
        std::string der;
        std::string want;
    };
    const Case cases[] = {
        {"last component first",
         name({{{kDC, kIA5, "net"}}, {{kDC, kIA5, "example"}}, {{kOU, kUTF8, "Web"}}}),
         "OU=Web,DC=example,DC=net"},
        {"multi-valued component",
         name({{{kO, kUTF8, "A"}, {kOU, kUTF8, "B"}}, {{kCN, kUTF8, "C"}}}), "CN=C,O=A+OU=B"},
        {"special characters", name({{{kO, kUTF8, "a,b+c;d<e>f\\g\"h=i"}}}),
         "O=a\\,b\\+c\\;d\\<e\\>f\\\\g\\\"h=i"},
        {"leading and trailing", name({{{kO, kUTF8, " #x # "}}, {{kOU, kUTF8, "#"}}}),
         "OU=\\#,O=\\ #x #\\ "},
        {"NUL", name({{{kO, kUTF8, std::string("a\0b", 3)}}}), "O=a\\00b"},
        {"dotted type", name({{{kEmail, kIA5, "ca@x"}}}), "1.2.840.113549.1.9.1=#160463614078"},
        {"value that is not a string", name({{{kCN, 0x04, "\x01\x02"}}}), "CN=#04020102"},
        {"first arc 2", name({{{"\x88\x37\x01", kUTF8, "v"}}}), "2.999.1=#0C0176"},
        {"empty", name({}), ""},
    };
    for (const Case& c : cases) {
        auto got = formatRFC4514(c.der);
        ASSERT_TRUE(got.has_value()) << c.label;
        EXPECT_EQ(*got, c.want) << c.label;
    }
}

TEST(ReadPresentedNames, CommonNameThatIsNotAStringIsShownInHex) {
    auto got = readPresentedNames(certificate(kInspectionCA, cn("\x05", 0x02)));
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->subjectCN, "#020105");
}

TEST(ReadPresentedNames, RefusesWhatIsNotACertificate) {
    const std::string good =
        certificate(kInspectionCA, cn("localhost"), {sanExtension({{0x82, "localhost"}})});
    ASSERT_TRUE(readPresentedNames(good).has_value());
    // Every cut-short form is refused, and none is read past its end.
    for (size_t n = 0; n < good.size(); ++n) {
        std::string cut = good.substr(0, n);
        EXPECT_FALSE(readPresentedNames(cut).has_value()) << n;
    }
    struct Case {
        const char* label;
        std::string der;
    };
    const std::string badName = tlv(0x30, tlv(0x31, seq({tlv(0x06, kCN)})));  // no value
    const Case cases[] = {
        {"empty", ""},
        {"not a sequence", tlv(0x31, good.substr(2))},
        {"indefinite length", std::string("\x30\x80\x00\x00", 4)},
        {"length of five bytes", std::string("\x30\x85\x00\x00\x00\x00\x01", 7) + "x"},
        {"length past the end", std::string("\x30\x82\xFF\xFF") + good},
        {"high tag number", std::string("\x1F\x81\x01\x00", 4)},
        {"attribute without a value", certificate(kInspectionCA, badName)},
        {"empty component", certificate(kInspectionCA, tlv(0x30, tlv(0x31, "")))},
        {"malformed type", certificate(kInspectionCA, name({{{"\x55\x84", kUTF8, "x"}}}))},
        {"empty type", certificate(kInspectionCA, name({{{"", kUTF8, "x"}}}))},
        {"huge arc",
         certificate(kInspectionCA,
                     name({{{"\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x7F", kUTF8, "x"}}}))},
        {"no subject", seq({seq({tlv(0x02, "\x01"), seq({}), kInspectionCA})})},
    };
    for (const Case& c : cases) EXPECT_FALSE(readPresentedNames(c.der).has_value()) << c.label;
}

TEST(ReadPresentedNames, ABrokenExtensionLosesOnlyTheDNSName) {
    const std::string broken = seq({tlv(0x06, "\x55\x1D\x11"), tlv(0x02, "\x01")});
    auto got = readPresentedNames(
        certificate(kInspectionCA, name({}), {broken, sanExtension({{0x82, "late.test"}})}));
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->firstDNSName, "");
    EXPECT_EQ(got->issuerCN, "Test Inspection CA");
}

TEST(VerifyError, EndsWithThePresentedNamesWhenTheLeafReads) {
    const std::string der =
        certificate(kInspectionCA, cn("localhost"), {sanExtension({{0x82, "localhost"}})});
    const std::string start =
        "TLS handshake with 203.0.113.10:443: certificate verification failed: "
        "unable to get local issuer certificate";
    EXPECT_EQ(verifyError("203.0.113.10:443", "unable to get local issuer certificate", der),
              start + "; presented \"localhost\" issued by \"Test Inspection CA\"");
    EXPECT_EQ(verifyError("203.0.113.10:443", "unable to get local issuer certificate"), start);
    EXPECT_EQ(verifyError("203.0.113.10:443", "unable to get local issuer certificate", "\x30"),
              start);
}

}  // namespace
}  // namespace velkaro::tls_detail
