// Portable parts of the TLS probe and its two stages: no server needed.
#include "probes/tls.h"

#include <gtest/gtest.h>

#include <chrono>

#include "probes/probes.h"

namespace velkaro {
namespace {

using namespace std::chrono_literals;

TEST(TLSHostPort, BracketsAddressesWithAColon) {
    struct Case {
        const char* address;
        int64_t port;
        const char* expected;
    };
    const Case cases[] = {
        {"192.0.2.1", 443, "192.0.2.1:443"},
        {"2001:db8::1", 443, "[2001:db8::1]:443"},
        {"::1", 8443, "[::1]:8443"},
        {"dns.example.test", 443, "dns.example.test:443"},
        {"", 443, ":443"},
    };
    for (const Case& c : cases) EXPECT_EQ(tlsHostPort(c.address, c.port), c.expected) << c.address;
}

TEST(ParseResolverTargets, Items) {
    struct Case {
        const char* option;
        std::vector<resolverTarget> expected;
    };
    const Case cases[] = {
        {"192.0.2.1=dns.example.test, 192.0.2.2",
         {{"192.0.2.1", "dns.example.test"}, {"192.0.2.2", "192.0.2.2"}}},
        {"=dns.example.test", {}},
        {"192.0.2.1=", {{"192.0.2.1", "192.0.2.1"}}},
        {"192.0.2.1=a=b", {{"192.0.2.1", "a=b"}}},
        {"192.0.2.1=a 192.0.2.2=b", {{"192.0.2.1", "a"}, {"192.0.2.2", "b"}}},
        {"192.0.2.1 = a b ,x", {{"192.0.2.1", "a b"}, {"x", "x"}}},
        {"a,a", {{"a", "a"}, {"a", "a"}}},
        {"", {}},
        {" , ,", {}},
    };
    for (const Case& c : cases) {
        auto got = parseResolverTargets(c.option);
        ASSERT_EQ(got.size(), c.expected.size()) << c.option;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].Address, c.expected[i].Address) << c.option;
            EXPECT_EQ(got[i].ServerName, c.expected[i].ServerName) << c.option;
        }
    }
}

// Odd input never reaches a lookup or a socket: each ends at once with a reason.
TEST(TestTLSPort, BadInputFailsWithAReason) {
    const std::string longName = std::string(250, 'a') + ".test";
    const std::string longLabel = std::string(64, 'a') + ".test";
    struct Case {
        std::string address;
        std::string serverName;
        int64_t port;
        std::string error;
    };
    const Case cases[] = {
        {"", "localhost", 443, "invalid address :443: empty host"},
        {"[::1]", "localhost", 443, "invalid address [[::1]]:443: unexpected square bracket"},
        {"fe80::1%eth0", "localhost", 443,
         "invalid address [fe80::1%eth0]:443: zone identifiers are not supported"},
        {"::1::2", "localhost", 443, "invalid address [::1::2]:443: not a valid IP address"},
        {longName, "localhost", 443,
         "invalid address " + longName + ":443: name longer than 253 characters"},
        {longLabel, "localhost", 443,
         "invalid address " + longLabel + ":443: label longer than 63 characters"},
        {"b\xc3\xbc"
         "cher.test",
         "localhost", 443,
         "invalid address b\xc3\xbc"
         "cher.test:443: not an ASCII name"},
        {"a b.test", "localhost", 443, "invalid address a b.test:443: invalid character in name"},
        {"a..test", "localhost", 443, "invalid address a..test:443: empty label in name"},
        {"1.2.3", "localhost", 443,
         "invalid address 1.2.3:443: not a valid IP address or host name"},
        {"127.0.0.1", "localhost", 0, "invalid address 127.0.0.1:0: port out of range"},
        {"127.0.0.1", "localhost", 65536, "invalid address 127.0.0.1:65536: port out of range"},
        {"127.0.0.1", "", 443, "invalid server name \"\": empty"},
        {"127.0.0.1", "[::1]", 443, "invalid server name \"[::1]\": unexpected square bracket"},
        {"127.0.0.1", "fe80::1%1", 443,
         "invalid server name \"fe80::1%1\": zone identifiers are not supported"},
        {"127.0.0.1", longName, 443,
         "invalid server name \"" + longName + "\": name longer than 253 characters"},
        {"127.0.0.1", "\xff\xfe", 443, "invalid server name \"\xff\xfe\": not an ASCII name"},
        {"127.0.0.1", "bad\nname", 443,
         "invalid server name \"bad\nname\": invalid character in name"},
    };
    auto noLookup = [](const std::string& host) {
        ADD_FAILURE() << "unexpected lookup of " << host;
        return HostAddresses{};
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address + " / " + c.serverName);
        auto start = std::chrono::steady_clock::now();
        TLSConnectivity r = testTLSPort(c.address, c.serverName, c.port, 1000ms, noLookup);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 1000ms);
        EXPECT_FALSE(r.Success);
        EXPECT_EQ(r.Error, c.error);
        EXPECT_EQ(r.HandshakeMS, 0);
        EXPECT_EQ(r.Address, c.address);
        EXPECT_EQ(r.ServerName, c.serverName);
        EXPECT_EQ(r.Port, c.port);
    }
}

}  // namespace
}  // namespace velkaro
