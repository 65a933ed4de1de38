/*
 * Checks how parseDNSSuffixes turns the text of ipconfig /all into suffixes and DHCP facts. The
 * parser reads line by line and matches labels at the start of a line, and its fields do not share
 * one rule for repeated labels: some are replaced, some are appended to, and empty values are not
 * treated alike. The search list also carries state from line to line, because its entries may
 * continue on indented lines below the label. The tests go from single lines to repeated labels,
 * continuation runs and an overlong line, and end with whole fixture outputs.
 */
#include "netconfig/dns_suffixes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.h"

namespace velkaro {
namespace {

using Strings = std::vector<std::string>;

// Each line is parsed alone, so an empty result means that the label was not accepted or that its
// value was blank. The label is matched without regard to case, but its inner spacing is exact:
// two spaces after "Primary" already break it. It must also come first on the line apart from
// indentation, which is why "The Primary Dns Suffix" fails. Only the first colon separates label
// from value, so "a:b" survives whole.
TEST(DNSSuffixesTest, LabelLinesInEveryAcceptedForm) {
    struct Case {
        std::string line;
        std::string primary;
    };
    const Case cases[] = {
        {"Primary Dns Suffix : corp", "corp"},
        {"primary dns suffix:corp", "corp"},
        {"   Primary Dns Suffix  . . . . . . . : corp.example.com", "corp.example.com"},
        {"PRIMARY DNS SUFFIX\t.\t.\t: corp  ", "corp"},
        {"Primary DNS suffix. . . . . . . . : corp", "corp"},
        {"Primary Dns Suffix: a:b", "a:b"},
        {"Primary Dns Suffix . . :    ", ""},
        // Unicode case folding pairs LONG S with s.
        {"Primary Dn\xC5\xBF Suffix: corp", "corp"},
        // Only white space and dots may stand between the label and the colon.
        {"Primary Dns Suffix x: corp", ""},
        {"Primary Dns Suffix - : corp", ""},
        {"Primary Dns Suffix\v: corp", ""},
        {"Primary  Dns Suffix: corp", ""},
        {"The Primary Dns Suffix: corp", ""},
        {"Primary Dns Suffix corp", ""},
        {"Primary Dns Suffi: corp", ""},
    };
    for (const auto& c : cases) {
        // The CRLF is added here, so a carriage return left on the value would fail every case
        // that expects a suffix.
        EXPECT_EQ(parseDNSSuffixes(c.line + "\r\n").PrimarySuffix, c.primary) << c.line;
    }
}

// A host prints these labels once per adapter, so repeats are normal and each field has its own
// rule for them. A later primary suffix replaces the earlier one unless it is empty. Connection
// suffixes are appended with duplicates kept and empty ones skipped. An empty DHCP server does not
// clear a known one.
TEST(DNSSuffixesTest, FieldsAccumulateOverTheText) {
    struct Case {
        std::string text;
        std::string primary;
        Strings connection;
        bool dhcpEnabled;
        std::string dhcpServer;
    };
    const Case cases[] = {
        {"Primary Dns Suffix: corp\nPrimary Dns Suffix:\n", "corp", {}, false, ""},
        {"Primary Dns Suffix: corp\nPrimary Dns Suffix: lab\n", "lab", {}, false, ""},
        {"Connection-specific DNS Suffix: a\nConnection-specific DNS Suffix: a\n"
         "Connection-specific DNS Suffix . : b\nConnection-specific DNS Suffix . :\n",
         "",
         {"a", "a", "b"},
         false,
         ""},
        {"DHCP Enabled: Yes\nDHCP Enabled: No\n", "", {}, false, ""},
        {"DHCP Enabled: No\nDHCP Enabled. . . : yesterday\n", "", {}, true, ""},
        {"DHCP Enabled: Yes\nDHCP Enabled:\n", "", {}, false, ""},
        {"DHCP Server: 10.0.0.1\nDHCP Server:\n", "", {}, false, "10.0.0.1"},
        {"DHCP Server . . . : fe80::1\n", "", {}, false, "fe80::1"},
        {"DHCPv6 IAID . . . : 42\nDHCP Servers: 10.0.0.9\n", "", {}, false, ""},
    };
    for (const auto& c : cases) {
        auto info = parseDNSSuffixes(c.text);
        EXPECT_EQ(info.PrimarySuffix, c.primary) << c.text;
        EXPECT_EQ(info.ConnectionSuffixes, c.connection) << c.text;
        EXPECT_EQ(info.DHCPEnabled, c.dhcpEnabled) << c.text;
        EXPECT_EQ(info.DHCPServer, c.dhcpServer) << c.text;
        EXPECT_EQ(info.Source, "ipconfig");
        EXPECT_EQ(info.ParseError, "");
    }
}

// Real hosts print one suffix per line below the labelled one.
TEST(DNSSuffixesTest, SearchListTakesItsIndentedFurtherLines) {
    // The labelled line is split at commas and spaces, while the lines below it are taken only as
    // long as the run lasts. Once ended, a run does not resume: after "a", the line "b c" has two
    // tokens and closes it, so the "d" that follows is lost and the list is just "a".
    struct Case {
        std::string text;
        Strings search;
    };
    // In the case with two search list labels, the second label ends the first run by its colon,
    // adds "b" to the list instead of replacing it, and opens a new run that takes "c". The result
    // is a, b, c.
    const Case cases[] = {
        {"DNS Suffix Search List: a.corp, b.corp\r\n", {"a.corp", "b.corp"}},
        {"DNS Suffix Search List: a.corp b.corp\r\n", {"a.corp", "b.corp"}},
        {"DNS Suffix Search List. . : a.corp\r\n      b.corp\r\n\tc.corp\r\n",
         {"a.corp", "b.corp", "c.corp"}},
        {"DNS Suffix Search List. . :\r\n      a.corp\r\n      b.corp\r\n", {"a.corp", "b.corp"}},
        {"DNS Suffix Search List: a, b\r\n      c\r\n", {"a", "b", "c"}},
        // A further line is taken whole, never split.
        {"DNS Suffix Search List: a\r\n      b,c\r\n", {"a", "b,c"}},
        // What ends the run: a blank line, two tokens, a colon, no indentation.
        {"DNS Suffix Search List: a\r\n\r\n      b\r\n", {"a"}},
        {"DNS Suffix Search List: a\r\n      b c\r\n      d\r\n", {"a"}},
        {"DNS Suffix Search List: a\r\n      fe80::1\r\n      d\r\n", {"a"}},
        {"DNS Suffix Search List: a\r\nb\r\n      c\r\n", {"a"}},
        // The line that ends the run is read as usual.
        {"DNS Suffix Search List: a\r\n   DNS Suffix Search List: b\r\n   c\r\n", {"a", "b", "c"}},
        // The adapter's own search list is another label.
        {"   Connection-specific DNS Suffix Search List :\r\n         lan\r\n", {}},
        {"   Some Other Setting . . . : x\r\n         lan\r\n", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parseDNSSuffixes(c.text).SuffixSearchList, c.search) << c.text;
    }
}

// The DHCP line is indented like a continuation, but its colon ends the run. It must then still go
// through label matching. If the run swallowed it, the server address would be lost.
TEST(DNSSuffixesTest, LineEndingTheRunStillCounts) {
    auto info =
        parseDNSSuffixes("DNS Suffix Search List: a\r\n   b\r\n   DHCP Server . . : 10.0.0.1\r\n");
    EXPECT_EQ(info.SuffixSearchList, (Strings{"a", "b"}));
    EXPECT_EQ(info.DHCPServer, "10.0.0.1");
}

TEST(DNSSuffixesTest, TooLongLineStopsTheReading) {
    // The 70000 characters exceed the longest line the parser accepts. What came before stays,
    // including the "b" gathered by the open run, and what follows is not read: the suffix remains
    // "corp" rather than "lab" and no DHCP server is found. ParseError is the caller's only sign
    // that the result is partial.
    std::string text = "Primary Dns Suffix: corp\r\nDNS Suffix Search List: a\r\n   b\r\n" +
                       std::string(70000, 'z') +
                       "\r\nDHCP Server: 10.0.0.1\r\nPrimary Dns Suffix: lab\r\n";
    auto info = parseDNSSuffixes(text);
    EXPECT_EQ(info.PrimarySuffix, "corp");
    EXPECT_EQ(info.SuffixSearchList, (Strings{"a", "b"}));
    EXPECT_EQ(info.DHCPServer, "");
    EXPECT_NE(info.ParseError, "");
    EXPECT_EQ(info.Source, "ipconfig");
}

// Empty text is not an error. Source is set regardless of content, so it tells that the parser
// ran, not that it found something.
TEST(DNSSuffixesTest, EmptyTextGivesOnlyTheSource) {
    auto info = parseDNSSuffixes("");
    EXPECT_EQ(info.Source, "ipconfig");
    EXPECT_EQ(info.PrimarySuffix, "");
    EXPECT_TRUE(info.ConnectionSuffixes.empty());
    EXPECT_TRUE(info.SuffixSearchList.empty());
    EXPECT_FALSE(info.DHCPEnabled);
    EXPECT_EQ(info.ParseError, "");
}

// The fixtures combine the rules above over several adapters. DHCPEnabled may be false beside a
// filled DHCPServer, as in the first case, because a later "No" resets the flag but leaves the
// address alone. Repeated connection suffixes such as "signup.se" are expected twice.
TEST(DNSSuffixesTest, RealOutputs) {
    struct Case {
        std::string fixture;
        std::string primary;
        Strings connection;
        Strings search;
        bool dhcpEnabled;
        std::string dhcpServer;
    };
    const Case cases[] = {
        {"hyperv-default-switch-en-gb-dates.txt",
         "",
         {"signup.se", "signup.se"},
         {"signup.se"},
         false,
         "10.10.3.100"},
        {"server2016-domain-joined-isatap.txt",
         "somecompany.corp",
         {},
         {"somecompany.corp"},
         false,
         ""},
        {"vbox-guest-ipv6-gateway-then-ipv4.txt", "", {}, {}, true, "10.0.2.2"},
        {"win10-danish-adapter-names-english-labels.txt",
         "",
         {"some_old_cached_result.com", "lan", "lan"},
         {"lan"},
         false,
         "192.168.40.1"},
        {"win10-vmware-fec0-dns-teredo.txt", "", {}, {}, false, "192.168.107.254"},
        {"win11-nordvpn-tap-dco-vmware-wifi.txt",
         "",
         {"localdomain"},
         {"localdomain"},
         true,
         "192.168.1.1"},
        {"plain-ipconfig-vbox-wifi-media-disconnected.txt", "", {}, {}, false, ""},
        {"domain-laptop-multiline-search-list-vpn.txt",
         "corp.example.com",
         {"corp.example.com", "vpn.example.com"},
         {"corp.example.com", "lab.corp.example.com", "example.com"},
         false,
         "10.20.0.5"},
        {"dns-servers-ipv6-zone-gateway-zone-then-ipv4.txt",
         "",
         {"home.arpa"},
         {"home.arpa"},
         false,
         "192.168.50.1"},
        {"gateway-zero-then-ipv4.txt", "", {}, {}, false, "10.99.0.1"},
        {"wine-ipconfig-all-headers-without-colon.txt", "", {}, {}, false, ""},
    };
    for (const auto& c : cases) {
        // The fixture name is printed on failure instead of the text, which would be a whole
        // ipconfig output.
        auto info = parseDNSSuffixes(test::readTestData("ipconfig/" + c.fixture));
        EXPECT_EQ(info.PrimarySuffix, c.primary) << c.fixture;
        EXPECT_EQ(info.ConnectionSuffixes, c.connection) << c.fixture;
        EXPECT_EQ(info.SuffixSearchList, c.search) << c.fixture;
        EXPECT_EQ(info.DHCPEnabled, c.dhcpEnabled) << c.fixture;
        EXPECT_EQ(info.DHCPServer, c.dhcpServer) << c.fixture;
        EXPECT_EQ(info.Source, "ipconfig");
        EXPECT_EQ(info.ParseError, "") << c.fixture;
    }
}

}  // namespace
}  // namespace velkaro
