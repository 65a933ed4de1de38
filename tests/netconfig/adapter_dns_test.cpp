#include "netconfig/adapter_dns.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.h"

namespace velkaro {
namespace {

using Strings = std::vector<std::string>;

struct Expected {
    std::string name;
    Strings servers;
};

void expectAdapters(const std::vector<AdapterDNS>& got, const std::vector<Expected>& want,
                    const std::string& what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got[i].Name, want[i].name) << what << " #" << i;
        EXPECT_EQ(got[i].DNSServers, want[i].servers) << what << " #" << i;
        EXPECT_EQ(got[i].Source, "ipconfig");
        EXPECT_FALSE(got[i].DifferentFromPrimary);
    }
}

TEST(AdapterDNSTest, BlocksAndTheirServers) {
    struct Case {
        std::string text;
        std::vector<Expected> adapters;
    };
    const Case cases[] = {
        {"Ethernet adapter Ethernet:\r\n\r\n   DNS Servers . . . : 192.168.1.1\r\n"
         "                       8.8.8.8\r\n",
         {{"Ethernet adapter Ethernet", {"192.168.1.1", "8.8.8.8"}}}},
        {"A:\r\n   DNS Servers . : 10.0.0.1\r\n     10.0.0.1\r\n", {{"A", {"10.0.0.1"}}}},
        {"A:\r\n   DNS Servers . : 10.0.0.1\r\n\r\n     8.8.4.4\r\n",
         {{"A", {"10.0.0.1", "8.8.4.4"}}}},
        {"A:\r\n   DNS Servers . : 10.0.0.1\r\n   Other Setting . . . : Enabled\r\n   10.0.0.9\r\n",
         {{"A", {"10.0.0.1", "10.0.0.9"}}}},
        {"A:\r\n   DNS Servers . : 2001:DB8:0:0:0:0:0:53\r\n", {{"A", {"2001:db8::53"}}}},
        // A zone makes the first server unusable; the further ones still count.
        {"A:\r\n   DNS Servers . : fe80::1%12\r\n     10.0.0.3\r\n", {{"A", {"10.0.0.3"}}}},
        {"A:\r\n   DNS Servers . : [2001:db8::1]\r\n", {{"A", {"2001:db8::1"}}}},
        {"A:\r\n   DNS Servers\r\n     10.0.0.4\r\n", {{"A", {"10.0.0.4"}}}},
        {"A:\r\n   IPv6 dns servers (static) : 10.0.0.5\r\n", {{"A", {"10.0.0.5"}}}},
        // Servers before the first header, or under a bare colon, belong to no adapter.
        {"   DNS Servers . : 10.0.0.1\r\nA:\r\n", {{"A", {}}}},
        {"A:\r\n:\r\n   DNS Servers . : 10.0.0.1\r\nB:\r\n", {{"A", {}}, {"B", {}}}},
        // Indented lines before any DNS line, or after a line that ends the capture.
        {"A:\r\n   10.0.0.1\r\n", {{"A", {}}}},
        {"A:\r\n   DNS Servers . : 10.0.0.1\r\nnot indented\r\n   10.0.0.2\r\n",
         {{"A", {"10.0.0.1"}}}},
        // A tab-indented line ending with a colon opens an adapter unless servers are read.
        {"A:\r\n\tB:\r\n", {{"A", {}}, {"B", {}}}},
        {"A:\r\n   DNS Servers . : 10.0.0.1\r\n\tB:\r\n     10.0.0.2\r\n",
         {{"A", {"10.0.0.1", "10.0.0.2"}}}},
        {"A:\r\n   DNS Servers . : 10.0.0.1\r\n B:\r\n", {{"A", {"10.0.0.1"}}}},
        {"", {}},
        {"Windows IP Configuration\r\n", {}},
    };
    for (const auto& c : cases) {
        expectAdapters(parseAdapterDNS(c.text), c.adapters, c.text);
    }
}

TEST(AdapterDNSTest, RealOutputs) {
    struct Case {
        std::string fixture;
        std::vector<Expected> adapters;
    };
    const Case cases[] = {
        {"hyperv-default-switch-en-gb-dates.txt",
         {{"Ethernet adapter Ethernet", {"10.10.3.100", "10.10.3.101"}},
          {"Wireless LAN adapter Wi-Fi 4", {}},
          {"Wireless LAN adapter Wi-Fi 5", {}},
          {"Wireless LAN adapter Wi-Fi", {}},
          {"Ethernet adapter Bluetooth Network Connection", {}},
          {"Ethernet adapter vEthernet (Default Switch)", {}}}},
        {"win10-vmware-fec0-dns-teredo.txt",
         {{"Ethernet adapter Ethernet 3", {"8.8.8.8", "208.67.220.220"}},
          {"Ethernet adapter VMware Network Adapter VMnet1", {}},
          {"Ethernet adapter VMware Network Adapter VMnet8", {}},
          {"Tunnel adapter Local Area Connection* 1", {}}}},
        {"win10-danish-adapter-names-english-labels.txt",
         {{"Ethernet adapter Ethernet", {}},
          {"Wireless LAN adapter LAN-forbindelse* 11", {}},
          {"Wireless LAN adapter Wi-Fi", {"fd37:a521:ada9::1", "192.168.40.1"}},
          {"Ethernet adapter Bluetooth-netv\xC3\xA6rksforbindelse", {}},
          {"Tunnel adapter isatap.lan", {}},
          {"Tunnel adapter LAN-forbindelse* 13", {}}}},
        {"dns-servers-ipv6-zone-gateway-zone-then-ipv4.txt",
         {{"Wireless LAN adapter Wi-Fi", {"2001:db8:1:2::53", "192.168.50.1"}},
          {"Ethernet adapter vEthernet (WSL)", {"192.168.50.1", "2001:db8:1:2::53"}}}},
        {"domain-laptop-multiline-search-list-vpn.txt",
         {{"Ethernet adapter Ethernet", {"10.20.0.10", "10.20.0.11"}},
          {"Unknown adapter Corp VPN", {"172.16.0.53"}}}},
        // Wine's headers carry no colon: no adapter is found.
        {"wine-ipconfig-all-headers-without-colon.txt", {}},
    };
    for (const auto& c : cases) {
        expectAdapters(parseAdapterDNS(test::readTestData("ipconfig/" + c.fixture)), c.adapters,
                       c.fixture);
    }
}

TEST(AdapterDNSTest, NoLineLengthLimit) {
    std::string text = "A:\r\n   DNS Servers . : 10.0.0.1\r\n" + std::string(70000, 'z') +
                       "\r\nB:\r\n   DNS Servers . : 10.0.0.2\r\n";
    expectAdapters(parseAdapterDNS(text), {{"A", {"10.0.0.1"}}, {"B", {"10.0.0.2"}}}, "long line");
}

TEST(MarkDifferentFromPrimaryTest, ComparesWithTheFirstAdapterThatHasServers) {
    struct Case {
        std::vector<Strings> servers;
        std::vector<bool> marked;
    };
    const Case cases[] = {
        {{{}, {"10.0.0.1"}, {"10.0.0.1"}, {"8.8.8.8"}}, {false, false, false, true}},
        {{{"10.0.0.1", "10.0.0.2"}, {"10.0.0.2", "10.0.0.1"}, {"10.0.0.1"}}, {false, false, true}},
        {{{"1.1.1.1"}, {"2.2.2.2"}, {"2.2.2.2"}}, {false, true, true}},
        {{{"FE80::1"}, {"fe80::1"}}, {false, false}},
        {{{"10.0.0.1"}, {}, {"10.0.0.1", "10.0.0.2"}}, {false, false, true}},
        {{{}, {}}, {false, false}},
        {{}, {}},
    };
    for (const auto& c : cases) {
        std::vector<AdapterDNS> adapters;
        for (const auto& s : c.servers) adapters.push_back(AdapterDNS{"x", s, false, "ipconfig"});
        markDifferentFromPrimary(adapters);
        std::vector<bool> marked;
        for (const auto& a : adapters) marked.push_back(a.DifferentFromPrimary);
        EXPECT_EQ(marked, c.marked) << testing::PrintToString(c.servers);
    }
}

TEST(MarkDifferentFromPrimaryTest, MarksTheVPNAdapterOfARealShape) {
    auto adapters =
        parseAdapterDNS(test::readTestData("ipconfig/domain-laptop-multiline-search-list-vpn.txt"));
    markDifferentFromPrimary(adapters);
    ASSERT_EQ(adapters.size(), 2u);
    EXPECT_FALSE(adapters[0].DifferentFromPrimary);
    EXPECT_TRUE(adapters[1].DifferentFromPrimary);
}

}  // namespace
}  // namespace velkaro
