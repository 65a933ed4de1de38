// Real English `ipconfig /all` outputs, each paired with the adapter table of
// the same machine as the system lists it (no search list configured, the
// loopback interface included): both readings must give the same facts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "netconfig/adapter_dns.h"
#include "netconfig/adapter_table.h"
#include "netconfig/adapters.h"
#include "netconfig/dns_suffixes.h"
#include "netconfig/gateway.h"
#include "netconfig/ipconfig.h"
#include "test_support.h"

namespace velkaro {
namespace {

using Strings = std::vector<std::string>;

// GetAdaptersAddresses' type of TAP, OpenVPN DCO and other virtual adapters
// (IF_TYPE_PROP_VIRTUAL); ipconfig calls them "Unknown adapter".
constexpr uint32_t kIfTypePropVirtual = 53;

struct Adapter {
    const char* name;
    const char* description;
    uint32_t ifType;
    bool connected;
    bool dhcp = true;
    const char* suffix = "";
    const char* dhcpServer = "";
    std::vector<UnicastAddress> ipv4 = {};
    Strings dns = {};
    Strings gateways = {};
};

SystemAdapterTable table(const char* primarySuffix, const std::vector<Adapter>& adapters) {
    SystemAdapterTable t;
    t.PrimarySuffix = primarySuffix;
    SystemAdapter loopback;
    loopback.FriendlyName = "Loopback Pseudo-Interface 1";
    loopback.Description = "Software Loopback Interface 1";
    loopback.IfType = kIfTypeLoopback;
    loopback.Connected = true;
    loopback.IPv4Addresses = {{"127.0.0.1"}};
    loopback.DNSServers = {"::1"};
    t.Adapters.push_back(loopback);
    for (const Adapter& a : adapters) {
        SystemAdapter s;
        s.FriendlyName = a.name;
        s.Description = a.description;
        s.IfType = a.ifType;
        s.Connected = a.connected;
        s.DHCPEnabled = a.dhcp;
        s.DNSSuffix = a.suffix;
        s.DHCPServer = a.dhcpServer;
        s.IPv4Addresses = a.ipv4;
        s.DNSServers = a.dns;
        s.Gateways = a.gateways;
        t.Adapters.push_back(s);
    }
    return t;
}

struct Pair {
    const char* fixture;
    SystemAdapterTable machine;
    Strings searchList;  // what ipconfig shows, so that no pair passes on two empty lists
    std::string gateway;
};

std::vector<Pair> pairs() {
    const bool up = true, down = false;
    std::vector<Pair> out;
    out.push_back({"ipconfig/server2016-domain-joined-isatap.txt",
                   table("somecompany.corp",
                         {
                             {"Ethernet0",
                              "Intel(R) 82574L Gigabit Network Connection",
                              kIfTypeEthernet,
                              up,
                              false,
                              "",
                              "",
                              {{"192.168.22.153"}},
                              {"192.168.22.151"},
                              {"192.168.22.1"}},
                             {"isatap.{17A4D79E-85D7-47FC-8972-ABBD8B58DC71}",
                              "Microsoft ISATAP Adapter #2", kIfTypeTunnel, down, false},
                         }),
                   {"somecompany.corp"},
                   "192.168.22.1"});
    out.push_back(
        {"ipconfig/win11-nordvpn-tap-dco-vmware-wifi.txt",
         table("",
               {
                   {"Ethernet", "Intel(R) I211 Gigabit Network Connection", kIfTypeEthernet, down},
                   {"Ethernet 2", "Realtek PCIe 2.5GbE Family Controller", kIfTypeEthernet, down},
                   {"OpenVPN Data Channel Offload for NordVPN", "OpenVPN Data Channel Offload",
                    kIfTypePropVirtual, down},
                   {"Local Area Connection", "TAP-NordVPN Windows Adapter V9", kIfTypePropVirtual,
                    down},
                   {"Local Area Connection* 1", "Microsoft Wi-Fi Direct Virtual Adapter",
                    kIfTypeWireless, down},
                   {"Local Area Connection* 2", "Microsoft Wi-Fi Direct Virtual Adapter #2",
                    kIfTypeWireless, down},
                   {"VMware Network Adapter VMnet1",
                    "VMware Virtual Ethernet Adapter for VMnet1",
                    kIfTypeEthernet,
                    up,
                    true,
                    "",
                    "192.168.181.254",
                    {{"192.168.181.1"}}},
                   {"VMware Network Adapter VMnet8",
                    "VMware Virtual Ethernet Adapter for VMnet8",
                    kIfTypeEthernet,
                    up,
                    true,
                    "",
                    "192.168.213.254",
                    {{"192.168.213.1"}}},
                   {"Wi-Fi",
                    "Intel(R) Wi-Fi 6 AX200 160MHz",
                    kIfTypeWireless,
                    up,
                    true,
                    "localdomain",
                    "192.168.1.1",
                    {{"192.168.1.169"}},
                    {"192.168.1.1"},
                    {"192.168.1.1"}},
                   {"Bluetooth Network Connection", "Bluetooth Device (Personal Area Network)",
                    kIfTypeEthernet, down},
               }),
         {"localdomain"},
         "192.168.1.1"});
    // The suffix of the disconnected Wi-Fi adapter is shown, but only the
    // connected adapter's counts for the search list.
    out.push_back({"ipconfig/hyperv-default-switch-en-gb-dates.txt",
                   table("",
                         {
                             {"Ethernet",
                              "Realtek USB GbE Family Controller",
                              kIfTypeEthernet,
                              up,
                              true,
                              "signup.se",
                              "10.10.3.100",
                              {{"10.10.200.155"}},
                              {"10.10.3.100", "10.10.3.101"},
                              {"10.10.200.1"}},
                             {"Wi-Fi 4", "Intel(R) Wi-Fi 7 BE200 320MHz #4", kIfTypeWireless, down},
                             {"Wi-Fi 5", "Intel(R) Wi-Fi 7 BE200 320MHz #5", kIfTypeWireless, down},
                             {"Wi-Fi", "Intel(R) Wi-Fi 7 BE200 320MHz", kIfTypeWireless, down, true,
                              "signup.se"},
                             {"Bluetooth Network Connection",
                              "Bluetooth Device (Personal Area Network)", kIfTypeEthernet, down},
                             {"vEthernet (Default Switch)",
                              "Hyper-V Virtual Ethernet Adapter",
                              kIfTypeEthernet,
                              up,
                              false,
                              "",
                              "",
                              {{"172.30.0.1"}}},
                         }),
                   {"signup.se"},
                   "10.10.200.1"});
    // No search list line at all: nothing to build it from.
    out.push_back({"ipconfig/vbox-guest-ipv6-gateway-then-ipv4.txt",
                   table("", {{"Ethernet",
                               "Intel(R) PRO/1000 MT Desktop Adapter",
                               kIfTypeEthernet,
                               up,
                               true,
                               "",
                               "10.0.2.2",
                               {{"10.0.2.15"}},
                               {"192.168.1.1"},
                               {"fe80::2%6", "10.0.2.2"}}}),
                   {},
                   "10.0.2.2"});
    const Strings fec0 = {"fec0:0:0:ffff::1%1", "fec0:0:0:ffff::2%1", "fec0:0:0:ffff::3%1"};
    out.push_back({"ipconfig/win10-vmware-fec0-dns-teredo.txt",
                   table("",
                         {
                             {"Ethernet 3",
                              "Intel(R) Ethernet Connection I217-V",
                              kIfTypeEthernet,
                              up,
                              true,
                              "",
                              "10.0.0.1",
                              {{"10.0.0.104"}},
                              {"8.8.8.8", "208.67.220.220"},
                              {"10.0.0.1"}},
                             {"VMware Network Adapter VMnet1",
                              "VMware Virtual Ethernet Adapter for VMnet1",
                              kIfTypeEthernet,
                              up,
                              true,
                              "",
                              "192.168.21.254",
                              {{"192.168.21.1"}},
                              fec0},
                             {"VMware Network Adapter VMnet8",
                              "VMware Virtual Ethernet Adapter for VMnet8",
                              kIfTypeEthernet,
                              up,
                              true,
                              "",
                              "192.168.107.254",
                              {{"192.168.107.1"}},
                              fec0},
                             {"Local Area Connection* 1", "Microsoft Teredo Tunneling Adapter",
                              kIfTypeTunnel, down, false},
                         }),
                   {},
                   "10.0.0.1"});
    // A stale suffix on a disconnected adapter and on a disconnected ISATAP
    // tunnel; a connected Teredo tunnel with no IPv4 address.
    out.push_back(
        {"ipconfig/win10-danish-adapter-names-english-labels.txt",
         table("",
               {
                   {"Ethernet", "Controller i Realtek PCIe FE-serien", kIfTypeEthernet, down, true,
                    "some_old_cached_result.com"},
                   {"LAN-forbindelse* 11", "Virtuelt kort til Microsoft Wi-Fi Direct",
                    kIfTypeWireless, down},
                   {"Wi-Fi",
                    "Broadcom 802.11 netv\xC3\xA6rksadapter",
                    kIfTypeWireless,
                    up,
                    true,
                    "lan",
                    "192.168.40.1",
                    {{"192.168.40.219"}},
                    {"fd37:a521:ada9::1", "192.168.40.1"},
                    {"192.168.40.1"}},
                   {"Bluetooth-netv\xC3\xA6rksforbindelse",
                    "Bluetooth-enhed (Personal Area Network)", kIfTypeEthernet, down},
                   {"isatap.lan", "Microsoft ISATAP Adapter", kIfTypeTunnel, down, false, "lan"},
                   {"LAN-forbindelse* 13", "Microsoft Teredo Tunneling Adapter", kIfTypeTunnel, up,
                    false},
               }),
         {"lan"},
         "192.168.40.1"});
    return out;
}

void expectSame(const std::vector<AdapterInfo>& text, const std::vector<AdapterInfo>& table) {
    ASSERT_EQ(text.size(), table.size());
    for (size_t i = 0; i < text.size(); ++i) {
        SCOPED_TRACE(text[i].Name);
        EXPECT_EQ(text[i].Name, table[i].Name);
        EXPECT_EQ(text[i].Description, table[i].Description);
        EXPECT_EQ(text[i].IPv4, table[i].IPv4);
        EXPECT_EQ(text[i].Active, table[i].Active);
    }
}

TEST(AdapterTablePairs, BothReadingsOfOneMachineAgree) {
    for (const Pair& p : pairs()) {
        SCOPED_TRACE(p.fixture);
        const std::string text = test::readTestData(p.fixture);
        ASSERT_TRUE(hasEnglishSettingLabels(text));

        const DNSSuffixInfo fromText = parseDNSSuffixes(text);
        const DNSSuffixInfo fromTable = dnsSuffixesFromTable(p.machine);
        EXPECT_EQ(fromText.PrimarySuffix, fromTable.PrimarySuffix);
        EXPECT_EQ(fromText.ConnectionSuffixes, fromTable.ConnectionSuffixes);
        EXPECT_EQ(fromText.SuffixSearchList, fromTable.SuffixSearchList);
        EXPECT_EQ(fromText.SuffixSearchList, p.searchList);
        EXPECT_EQ(fromText.DHCPEnabled, fromTable.DHCPEnabled);
        EXPECT_EQ(fromText.DHCPServer, fromTable.DHCPServer);
        EXPECT_EQ(fromText.ParseError, fromTable.ParseError);

        std::vector<AdapterDNS> dnsFromText = parseAdapterDNS(text);
        markDifferentFromPrimary(dnsFromText);
        const std::vector<AdapterDNS> dnsFromTable = adapterDNSFromTable(p.machine);
        ASSERT_EQ(dnsFromText.size(), dnsFromTable.size());
        for (size_t i = 0; i < dnsFromText.size(); ++i) {
            SCOPED_TRACE(dnsFromText[i].Name);
            EXPECT_EQ(dnsFromText[i].Name, dnsFromTable[i].Name);
            EXPECT_EQ(dnsFromText[i].DNSServers, dnsFromTable[i].DNSServers);
            EXPECT_EQ(dnsFromText[i].DifferentFromPrimary, dnsFromTable[i].DifferentFromPrimary);
        }

        const AdapterClassification classesFromText =
            classifyAdaptersFromIPConfig(splitIPConfigLines(text));
        const AdapterClassification classesFromTable = classifyAdaptersFromTable(p.machine);
        expectSame(classesFromText.vpnLike, classesFromTable.vpnLike);
        expectSame(classesFromText.virt, classesFromTable.virt);

        EXPECT_EQ(parseDefaultGateway(text), p.gateway);
        EXPECT_EQ(defaultGatewayFromTable(p.machine), p.gateway);
    }
}

}  // namespace
}  // namespace velkaro
