// Truncated, binary, huge and foreign-language texts: the readers give fewer
// or empty fields and never fail. Run under the sanitizers to mean anything.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "netconfig/adapter_dns.h"
#include "netconfig/adapters.h"
#include "netconfig/dns_suffixes.h"
#include "netconfig/gateway.h"
#include "netconfig/ipconfig.h"
#include "netconfig/registry_dns.h"
#include "test_support.h"

namespace velkaro {
namespace {

void readEverything(std::string_view text) {
    auto suffixes = parseDNSSuffixes(text);
    EXPECT_EQ(suffixes.Source, "ipconfig");
    auto adapters = parseAdapterDNS(text);
    markDifferentFromPrimary(adapters);
    classifyAdaptersFromIPConfig(splitIPConfigLines(text));
    parseDefaultGateway(text);
    parseRegistryDNS(text);
}

// Cuts at and around every place where a line's shape changes, and at a
// stride in between.
TEST(BadInputTest, TruncationsOfRealOutputs) {
    for (const char* fixture : {"ipconfig/win10-danish-adapter-names-english-labels.txt",
                                "ipconfig/dns-servers-ipv6-zone-gateway-zone-then-ipv4.txt",
                                "registry/interfaces-query.txt"}) {
        std::string text = test::readTestData(fixture);
        for (std::size_t n = 0; n <= text.size(); ++n) {
            bool nearMark = false;
            for (std::size_t k = n > 0 ? n - 1 : 0; k <= n + 1 && k < text.size(); ++k) {
                nearMark = nearMark ||
                           std::string_view("\r\n:%(\\").find(text[k]) != std::string_view::npos;
            }
            if (nearMark || n % 16 == 0) readEverything(std::string_view(text).substr(0, n));
        }
    }
}

TEST(BadInputTest, TruncatedGatewayLineFallsBackToWhatIsLeft) {
    std::string text = "   Default Gateway . . . : fe80::1%7\r\n                   192.168.5";
    EXPECT_EQ(parseDefaultGateway(text), "");
    EXPECT_EQ(parseDefaultGateway(text + "0.1"), "192.168.50.1");
}

TEST(BadInputTest, BinaryNoise) {
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> byte(0, 255);
    for (int round = 0; round < 50; ++round) {
        std::string text(4096, '\0');
        for (auto& c : text) c = static_cast<char>(byte(rng));
        // Sprinkle the characters the readers key on.
        for (std::size_t i = 0; i < text.size(); i += 37) text[i] = "\n:\r \t.%[]"[i % 9];
        readEverything(text);
    }
    std::string withNul = std::string("Primary Dns Suffix : co\0rp\r\n", 28);
    EXPECT_EQ(parseDNSSuffixes(withNul).PrimarySuffix, std::string("co\0rp", 5));
}

TEST(BadInputTest, HugeLines) {
    std::string huge(70000, 'A');
    std::string text = "Ethernet adapter X:\r\n   Description . : vpn " + huge +
                       "\r\n   DNS Servers . : " + huge + "\r\n   Default Gateway . : " + huge +
                       "\r\n";
    readEverything(text);
    auto suffixes = parseDNSSuffixes(text);
    EXPECT_NE(suffixes.ParseError, "");
    auto classified = classifyAdaptersFromIPConfig(splitIPConfigLines(text));
    ASSERT_EQ(classified.vpnLike.size(), 1u);
    EXPECT_EQ(classified.vpnLike[0].Description.size(), huge.size() + 4);
    // One line of 1 MiB, with no line feed at all.
    std::string flat(1u << 20, 'x');
    readEverything(flat);
    EXPECT_NE(parseDNSSuffixes(flat).ParseError, "");
}

// Other display languages match none of the labels: nothing derived, no error.
TEST(BadInputTest, ForeignLanguageLabels) {
    std::string text =
        "\r\nWindows-IP-Konfiguration\r\n\r\n"
        "   Prim\xC3\xA4res DNS-Suffix . . . . . . . : corp.example.com\r\n"
        "   DNS-Suffixsuchliste . . . . . . . : corp.example.com\r\n\r\n"
        "Ethernet-Adapter Ethernet:\r\n\r\n"
        "   Verbindungsspezifisches DNS-Suffix: corp.example.com\r\n"
        "   Beschreibung. . . . . . . . . . . : Intel(R) Ethernet Connection\r\n"
        "   DHCP aktiviert. . . . . . . . . . : Ja\r\n"
        "   IPv4-Adresse  . . . . . . . . . . : 10.0.0.5(Bevorzugt)\r\n"
        "   Standardgateway . . . . . . . . . : 10.0.0.1\r\n"
        "   DNS-Server  . . . . . . . . . . . : 10.0.0.2\r\n";
    auto suffixes = parseDNSSuffixes(text);
    EXPECT_EQ(suffixes.PrimarySuffix, "");
    EXPECT_TRUE(suffixes.SuffixSearchList.empty());
    EXPECT_TRUE(suffixes.ConnectionSuffixes.empty());
    EXPECT_EQ(suffixes.ParseError, "");
    auto adapters = parseAdapterDNS(text);
    ASSERT_EQ(adapters.size(), 1u);
    EXPECT_TRUE(adapters[0].DNSServers.empty());
    EXPECT_EQ(parseDefaultGateway(text), "");
}

}  // namespace
}  // namespace velkaro
