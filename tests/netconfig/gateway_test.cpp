/*
 * Checks the choice of the default gateway from ipconfig text, which ends in one address string or
 * an empty one. sanitizeGateway judges a single value, and parseDefaultGateway walks the lines,
 * looking for a gateway label and trying the value on it and then the next non-blank line. Since a
 * rejected value is an empty string, "nothing usable" and "no gateway" look the same to the
 * caller. The last test pins the fixed result that stands for a ping without a gateway.
 */
#include "netconfig/gateway.h"

#include <gtest/gtest.h>

#include <string>

#include "netconfig/netconfig.h"
#include "test_support.h"

namespace velkaro {
namespace {

TEST(SanitizeGatewayTest, UsableAddressesOnly) {
    struct Case {
        std::string val;
        std::string want;
    };
    const Case cases[] = {
        {"192.168.1.1", "192.168.1.1"},
        {"192.168.1.1 extra words", "192.168.1.1"},
        {"192.168.1.1\textra", "192.168.1.1"},
        {"10.0.0.1\xC2\xA0(no-break space)", "10.0.0.1"},
        {"::ffff:10.0.0.1", "10.0.0.1"},
        {"2001:DB8:0:0:0:0:0:1", "2001:db8::1"},
        {"fe80::1", "fe80::1"},
        {"fe80::1%12", ""},
        {"[fe80::1]", ""},
        {"[10.0.0.1]", ""},
        {"0.0.0.0", ""},
        {"::", ""},
        {"::ffff:0.0.0.0", ""},
        {"127.0.0.1", ""},
        {"127.8.9.10", ""},
        {"::ffff:127.0.0.1", ""},
        {"::1", ""},
        {"010.0.0.1", ""},
        {"10.0.0.1\xC3\xA9", ""},
        {"10.0.0.1,10.0.0.2", ""},
        {"DHCP Server . . . : 10.0.0.1", ""},
        {"", ""},
        {"   ", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(sanitizeGateway(c.val), c.want) << c.val;
}

TEST(DefaultGatewayTest, FirstUsableGatewayWins) {
    struct Case {
        std::string text;
        std::string want;
    };
    const Case cases[] = {
        {"   Default Gateway . . . . . . . . . : 192.168.1.1\r\n", "192.168.1.1"},
        {"   Default Gateway . . . : fe80::1%12\r\n                  192.168.1.1\r\n",
         "192.168.1.1"},
        {"   Default Gateway . . . : fe80::1\r\n                  192.168.1.1\r\n", "fe80::1"},
        {"   Default Gateway . . . : 0.0.0.0\r\n   DHCP Server . . : 10.0.0.9\r\n"
         "   Default Gateway . . . : 10.1.0.1\r\n",
         "10.1.0.1"},
        {"   Default Gateway . . . : 127.0.0.1\r\n     10.0.0.3\r\n", "10.0.0.3"},
        {"   Default Gateway . . . :\r\n\r\n   \r\n     10.0.0.1\r\n", "10.0.0.1"},
        {"   Default Gateway . . . :\r\n   DHCP Server . . . : 10.0.0.1\r\n", ""},
        {"   Default Gateway . : 10.0.0.1\r\n   Default Gateway . : 10.1.0.1\r\n", "10.0.0.1"},
        {"DEFAULT GATEWAY: 10.0.0.1\r\n", "10.0.0.1"},
        {"   Default Gateway . . . : [fe80::1]\r\n", ""},
        {"   Default Gateway\r\n     10.0.0.2\r\n", "10.0.0.2"},
        // The line after an unusable gateway is only a candidate, never a label.
        {"   Default Gateway . :\r\n   Default Gateway . : 10.0.0.1\r\n", ""},
        {"   Default Gateway . :\r\n   bogus\r\n   Default Gateway . : 10.0.0.1\r\n", "10.0.0.1"},
        {"Gateway: 10.0.0.1\r\n", ""},
        {"   Default Gateway . . . :", ""},
        {"", ""},
    };
    // On failure the whole text is printed, since many cases share the same first line.
    for (const auto& c : cases) EXPECT_EQ(parseDefaultGateway(c.text), c.want) << c.text;
}

// The overlong line is tried after, before and in the middle of a gateway entry. Reading stops
// there, so only a gateway found earlier is returned. In the third call the label has been seen,
// but the address lies beyond the long line and is never reached.
TEST(DefaultGatewayTest, TooLongLineEndsTheSearchSilently) {
    std::string longLine(70000, 'z');
    EXPECT_EQ(parseDefaultGateway("Default Gateway : 10.0.0.1\r\n" + longLine + "\r\n"),
              "10.0.0.1");
    EXPECT_EQ(parseDefaultGateway(longLine + "\r\nDefault Gateway : 10.0.0.1\r\n"), "");
    EXPECT_EQ(parseDefaultGateway("Default Gateway :\r\n" + longLine + "\r\n10.0.0.1\r\n"), "");
}

TEST(DefaultGatewayTest, RealOutputs) {
    struct Case {
        std::string fixture;
        std::string want;
    };
    const Case cases[] = {
        {"hyperv-default-switch-en-gb-dates.txt", "10.10.200.1"},
        {"plain-ipconfig-vbox-wifi-media-disconnected.txt", "192.168.0.1"},
        {"server2016-domain-joined-isatap.txt", "192.168.22.1"},
        {"vbox-guest-ipv6-gateway-then-ipv4.txt", "10.0.2.2"},
        {"win10-danish-adapter-names-english-labels.txt", "192.168.40.1"},
        {"win10-vmware-fec0-dns-teredo.txt", "10.0.0.1"},
        {"win11-nordvpn-tap-dco-vmware-wifi.txt", "192.168.1.1"},
        {"domain-laptop-multiline-search-list-vpn.txt", "10.20.30.1"},
        {"dns-servers-ipv6-zone-gateway-zone-then-ipv4.txt", "192.168.50.1"},
        {"gateway-zero-then-ipv4.txt", "10.77.0.1"},
        {"wine-ipconfig-all-headers-without-colon.txt", "192.0.2.1"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parseDefaultGateway(test::readTestData("ipconfig/" + c.fixture)), c.want)
            << c.fixture;
    }
}

// The command keeps the literal "<gateway>" because there is no address to put in. ExitCode is -1,
// as for a tool that could not be started, so readers of the result can treat both as a ping that
// never ran.
TEST(GatewayPingPlaceholderTest, FixedResult) {
    CommandResult r = gatewayPingPlaceholder();
    EXPECT_EQ(r.Command, "ping -n 3 <gateway>");
    EXPECT_FALSE(r.Success);
    EXPECT_EQ(r.ExitCode, -1);
    EXPECT_EQ(r.Error, "default gateway not found");
    EXPECT_EQ(r.Stdout, "");
    EXPECT_EQ(r.Stderr, "");
}

}  // namespace
}  // namespace velkaro
