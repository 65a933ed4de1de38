// Localized ipconfig texts, and the fields made from the system's adapter
// table when the English labels find nothing.
#include "netconfig/adapter_table.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "netconfig/adapter_dns.h"
#include "netconfig/adapters.h"
#include "netconfig/dns_suffixes.h"
#include "netconfig/gateway.h"
#include "netconfig/ipconfig.h"
#include "test_support.h"

namespace velkaro {
namespace {

using Strings = std::vector<std::string>;
using ::testing::IsEmpty;

const char* const kLocalizedIPConfig[] = {
    "localized/de-ipconfig-all-win11.txt",
    "localized/de-ipconfig-all-win11.cp850.txt",
    "localized/fr-ipconfig-all-win10.txt",
    "localized/es-ipconfig-all.cp850.txt",
};

TEST(EnglishSettingLabelsTest, EveryEnglishFixtureHasThem) {
    const char* const english[] = {
        "ipconfig/dns-servers-ipv6-zone-gateway-zone-then-ipv4.txt",
        "ipconfig/domain-laptop-multiline-search-list-vpn.txt",
        "ipconfig/gateway-zero-then-ipv4.txt",
        "ipconfig/hyperv-default-switch-en-gb-dates.txt",
        "ipconfig/plain-ipconfig-vbox-wifi-media-disconnected.txt",
        "ipconfig/server2016-domain-joined-isatap.txt",
        "ipconfig/vbox-guest-ipv6-gateway-then-ipv4.txt",
        "ipconfig/win10-danish-adapter-names-english-labels.txt",
        "ipconfig/win10-vmware-fec0-dns-teredo.txt",
        "ipconfig/win11-nordvpn-tap-dco-vmware-wifi.txt",
        "ipconfig/wine-ipconfig-all-headers-without-colon.txt",
    };
    for (const char* f : english) EXPECT_TRUE(hasEnglishSettingLabels(test::readTestData(f))) << f;
}

TEST(EnglishSettingLabelsTest, LocalizedOutputsHaveNone) {
    for (const char* f : kLocalizedIPConfig)
        EXPECT_FALSE(hasEnglishSettingLabels(test::readTestData(f))) << f;
}

TEST(EnglishSettingLabelsTest, Lines) {
    const struct {
        const char* text;
        bool want;
    } cases[] = {
        {"   Default Gateway . . . . . . . . . :\r\n", true},  // an empty value still matches
        {"   DNS Servers . . . . . . . . . . . : 10.0.0.1\r\n", true},
        {"   Primary Dns Suffix  . . . . . . . :\r\n", true},
        {"   Connection-specific DNS Suffix  . :\r\n", true},
        {"   DNS Suffix Search List. . . . . . : corp\r\n", true},
        {"   DHCP Enabled. . . . . . . . . . . : Yes\r\n", true},
        {"   DHCP Server . . . . . . . . . . . : 10.0.0.1\r\n", true},
        {"   Media State . . . . . . . . . . . : Media disconnected\r\n", true},
        {"   IPv4 Address. . . . . . . . . . . : 10.0.0.5(Preferred)\r\n", true},
        {"   DEFAULT GATEWAY: 10.0.0.1", true},
        // Words other languages share with the English output.
        {"Ethernet-Adapter Ethernet:\r\n", false},
        {"   Description. . . . . . . . . . . . . . : Intel(R) 82574L\r\n", false},
        {"   DHCP-Server . . . . . . . . . . . : 192.168.178.1\r\n", false},
        {"   DNS-Server  . . . . . . . . . . . : 192.168.178.1\r\n", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(hasEnglishSettingLabels(c.text), c.want) << c.text;
}

// The readers find nothing in other languages and misread nothing either.
TEST(LocalizedIPConfigTest, ReadersFindNothing) {
    for (const char* f : kLocalizedIPConfig) {
        SCOPED_TRACE(f);
        std::string text = test::readTestData(f);
        DNSSuffixInfo s = parseDNSSuffixes(text);
        EXPECT_EQ(s.PrimarySuffix, "");
        EXPECT_THAT(s.ConnectionSuffixes, IsEmpty());
        EXPECT_THAT(s.SuffixSearchList, IsEmpty());
        EXPECT_FALSE(s.DHCPEnabled);
        EXPECT_EQ(s.DHCPServer, "");
        EXPECT_EQ(s.ParseError, "");
        for (const auto& a : parseAdapterDNS(text)) EXPECT_THAT(a.DNSServers, IsEmpty()) << a.Name;
        EXPECT_EQ(parseDefaultGateway(text), "");
        for (const auto& a : classifyAdaptersFromIPConfig(splitIPConfigLines(text)).vpnLike)
            ADD_FAILURE() << "VPN-like: " << a.Name;
    }
}

SystemAdapter adapter(std::string name, std::string description, uint32_t ifType = kIfTypeEthernet,
                      bool connected = true) {
    SystemAdapter a;
    a.FriendlyName = std::move(name);
    a.Description = std::move(description);
    a.IfType = ifType;
    a.Connected = connected;
    return a;
}

// The adapters of the German fixture, as the system lists them. No search
// list is configured: the one ipconfig shows ("fritz.box") is built.
SystemAdapterTable germanLaptop() {
    SystemAdapterTable t;
    SystemAdapter loopback =
        adapter("Loopback Pseudo-Interface 1", "Software Loopback Interface 1", kIfTypeLoopback);
    loopback.IPv4Addresses = {{"127.0.0.1"}};
    loopback.DNSServers = {"127.0.0.1"};
    t.Adapters.push_back(loopback);

    SystemAdapter eth =
        adapter("Ethernet", "Realtek PCIe GbE Family Controller", kIfTypeEthernet, false);
    eth.DHCPEnabled = true;
    eth.DNSServers = {"fec0:0:0:ffff::1%1"};  // listed by the system, not shown while disconnected
    eth.Gateways = {"10.9.9.1"};
    t.Adapters.push_back(eth);

    SystemAdapter hyperv =
        adapter("vEthernet (WSL (Hyper-V firewall))", "Hyper-V Virtual Ethernet Adapter");
    hyperv.IPv4Addresses = {{"172.22.16.1"}};
    t.Adapters.push_back(hyperv);

    SystemAdapter wlan =
        adapter("WLAN", "MediaTek Wi-Fi 6 MT7921 Wireless LAN Card", kIfTypeWireless);
    wlan.DNSSuffix = "fritz.box";
    wlan.DHCPEnabled = true;
    wlan.DHCPServer = "192.168.178.1";
    wlan.IPv4Addresses = {{"192.168.178.23"}};
    wlan.DNSServers = {"fd00::62b5:8dff:fe35:646d", "2a04:9546:19ba:af01:62b5:8dff:fe35:646d",
                       "192.168.178.1", "192.168.178.1"};
    wlan.Gateways = {"fe80::62b5:8dff:fe35:646d%5", "192.168.178.1"};
    t.Adapters.push_back(wlan);

    SystemAdapter vpn = adapter("Corp", "TAP-Windows Adapter V9", kIfTypeEthernet);
    vpn.DHCPEnabled = false;
    vpn.IPv4Addresses = {{"169.254.3.4"}, {"10.8.0.6"}};
    vpn.DNSServers = {"10.8.0.1"};
    t.Adapters.push_back(vpn);
    return t;
}

TEST(AdapterTableTest, DNSSuffixes) {
    SystemAdapterTable t = germanLaptop();
    t.PrimarySuffix = " corp.example ";
    DNSSuffixInfo s = dnsSuffixesFromTable(t);
    EXPECT_EQ(s.Source, "system adapter table");
    EXPECT_EQ(s.PrimarySuffix, "corp.example");
    EXPECT_EQ(s.ConnectionSuffixes, Strings{"fritz.box"});
    EXPECT_EQ(s.SuffixSearchList, (Strings{"corp.example", "fritz.box"}));
    EXPECT_FALSE(s.DHCPEnabled);  // the last adapter's flag, as ipconfig's last line
    EXPECT_EQ(s.DHCPServer, "192.168.178.1");
    EXPECT_EQ(s.ParseError, "");

    t.Adapters.pop_back();
    t.SearchList = "a.corp,b.corp";
    s = dnsSuffixesFromTable(t);
    EXPECT_TRUE(s.DHCPEnabled);
    EXPECT_EQ(s.SuffixSearchList, (Strings{"a.corp", "b.corp"}));
}

TEST(AdapterTableTest, SearchListAsWindowsBuildsIt) {
    const struct {
        const char* name;
        std::string policy;
        std::string local;
        std::string primary;
        Strings want;
    } cases[] = {
        {"Group Policy list first",
         "gp.corp, gp2.corp",
         "local.corp",
         "corp.example",
         {"gp.corp", "gp2.corp"}},
        {"an empty policy value is no list", " ", "local.corp", "corp.example", {"local.corp"}},
        {"local list", "", "a.corp b.corp", "corp.example", {"a.corp", "b.corp"}},
        // Configured lists are shown as stored, duplicates and all.
        {"local list kept as stored", "", "a.corp,A.corp", "", {"a.corp", "A.corp"}},
        // Neither: the primary suffix, then the connected adapters' suffixes
        // (the loopback interface and a disconnected adapter add nothing),
        // each once whatever its letter case.
        {"built", "", "", "corp.example", {"corp.example", "fritz.box", "vpn.corp"}},
        {"built without a primary suffix", "", "", "", {"fritz.box", "vpn.corp"}},
        {"built: the primary suffix once", "", "", "Fritz.Box", {"Fritz.Box", "vpn.corp"}},
    };
    for (const auto& c : cases) {
        SystemAdapterTable t;
        t.PolicySearchList = c.policy;
        t.SearchList = c.local;
        t.PrimarySuffix = c.primary;
        SystemAdapter loopback = adapter("Loopback", "Loopback", kIfTypeLoopback);
        loopback.DNSSuffix = "loop.test";
        SystemAdapter wired = adapter("Ethernet", "NIC", kIfTypeEthernet, false);
        wired.DNSSuffix = "old.corp";
        SystemAdapter wlan = adapter("WLAN", "Wi-Fi", kIfTypeWireless);
        wlan.DNSSuffix = " fritz.box ";
        SystemAdapter noSuffix = adapter("Ethernet 2", "NIC");
        SystemAdapter vpn = adapter("Corp", "VPN", kIfTypePPP);
        vpn.DNSSuffix = "vpn.corp";
        SystemAdapter again = adapter("Ethernet 3", "NIC");
        again.DNSSuffix = "FRITZ.BOX";
        t.Adapters = {loopback, wired, wlan, noSuffix, vpn, again};
        EXPECT_EQ(suffixSearchListFromTable(t), c.want) << c.name;
        EXPECT_EQ(dnsSuffixesFromTable(t).SuffixSearchList, c.want) << c.name;
    }
}

// ipconfig marks an address in any other state than preferred "(Duplicate)",
// "(Tentative)" or "(Deprecated)", and its reader takes none of them; the
// table reading drops the same addresses.
TEST(AdapterTableTest, OnlyPreferredAddressesCount) {
    const struct {
        const char* name;
        std::vector<UnicastAddress> addresses;
        const char* ipconfigLines;
        std::string ipv4;
    } cases[] = {
        {"preferred",
         {{"10.0.0.5", true}},
         "   IPv4 Address. . . . . . . . . . . : 10.0.0.5(Preferred)\r\n",
         "10.0.0.5"},
        {"duplicate",
         {{"10.0.0.5", false}},
         "   IPv4 Address. . . . . . . . . . . : 10.0.0.5(Duplicate)\r\n",
         ""},
        {"tentative after a preferred one",
         {{"10.0.0.5", true}, {"10.0.0.6", false}},
         "   IPv4 Address. . . . . . . . . . . : 10.0.0.5(Preferred)\r\n"
         "   IPv4 Address. . . . . . . . . . . : 10.0.0.6(Tentative)\r\n",
         "10.0.0.5"},
        {"deprecated before a preferred one",
         {{"10.0.0.6", false}, {"10.0.0.5", true}},
         "   IPv4 Address. . . . . . . . . . . : 10.0.0.6(Deprecated)\r\n"
         "   IPv4 Address. . . . . . . . . . . : 10.0.0.5(Preferred)\r\n",
         "10.0.0.5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SystemAdapterTable t;
        SystemAdapter a = adapter("Corp", "TAP-Windows Adapter V9");
        a.IPv4Addresses = c.addresses;
        t.Adapters.push_back(a);
        auto fromTable = classifyAdaptersFromTable(t);
        auto fromText = classifyAdaptersFromIPConfig(
            splitIPConfigLines("Ethernet adapter Corp:\r\n\r\n"
                               "   Description . . . . . . . . . . . : TAP-Windows Adapter V9\r\n" +
                               std::string(c.ipconfigLines)));
        ASSERT_EQ(fromTable.vpnLike.size(), 1u);
        ASSERT_EQ(fromText.vpnLike.size(), 1u);
        EXPECT_EQ(fromTable.vpnLike[0].IPv4, c.ipv4);
        EXPECT_EQ(fromText.vpnLike[0].IPv4, c.ipv4);
        EXPECT_EQ(fromTable.vpnLike[0].Active, !c.ipv4.empty());
        EXPECT_EQ(fromText.vpnLike[0].Active, !c.ipv4.empty());
    }
}

// A part of the table that could not be read leaves its reason where the
// report keeps reading errors, and the parts that were read are used.
TEST(AdapterTableTest, ReadErrorBecomesTheParseError) {
    SystemAdapterTable t = germanLaptop();
    t.Error = "GetNetworkParams: Access is denied.";
    NetworkDiagnostics net;
    applySystemAdapterTable(net, t);
    EXPECT_EQ(net.DNSSuffixes.Source, "system adapter table");
    EXPECT_EQ(net.DNSSuffixes.ParseError, "GetNetworkParams: Access is denied.");
    EXPECT_EQ(net.DNSSuffixes.SuffixSearchList, Strings{"fritz.box"});
    EXPECT_EQ(net.DefaultGateway, "192.168.178.1");

    SystemAdapterTable failed;
    failed.Error = "GetAdaptersAddresses: Not enough memory resources are available.";
    net = NetworkDiagnostics{};
    net.DefaultGateway = "10.0.0.1";  // nothing of an earlier reading survives
    applySystemAdapterTable(net, failed);
    EXPECT_EQ(net.DNSSuffixes.ParseError, failed.Error);
    EXPECT_THAT(net.Adapters, IsEmpty());
    EXPECT_EQ(net.DefaultGateway, "");
}

TEST(AdapterTableTest, DHCPServerOnlyWhereIpconfigShowsOne) {
    const struct {
        const char* name;
        bool connected;
        bool dhcp;
        std::string server;
        std::string want;
    } cases[] = {
        {"leased", true, true, "10.0.0.1", "10.0.0.1"},
        {"disconnected", false, true, "10.0.0.1", ""},
        {"static address", true, false, "10.0.0.1", ""},
        {"no server", true, true, "", ""},
        {"unspecified", true, true, "0.0.0.0", ""},
    };
    for (const auto& c : cases) {
        SystemAdapterTable t;
        SystemAdapter a = adapter("Ethernet", "NIC", kIfTypeEthernet, c.connected);
        a.DHCPEnabled = c.dhcp;
        a.DHCPServer = c.server;
        t.Adapters.push_back(a);
        EXPECT_EQ(dnsSuffixesFromTable(t).DHCPServer, c.want) << c.name;
    }
}

TEST(AdapterTableTest, HeaderNames) {
    const struct {
        uint32_t ifType;
        const char* want;
    } cases[] = {
        {kIfTypeEthernet, "Ethernet adapter X"},
        {kIfTypeWireless, "Wireless LAN adapter X"},
        {kIfTypeTunnel, "Tunnel adapter X"},
        {kIfTypePPP, "PPP adapter X"},
        {53, "Unknown adapter X"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(adapterHeaderName(adapter("X", "", c.ifType)), c.want) << c.ifType;
}

TEST(AdapterTableTest, AdapterDNS) {
    auto list = adapterDNSFromTable(germanLaptop());
    ASSERT_EQ(list.size(), 4u);  // the loopback interface is not listed
    EXPECT_EQ(list[0].Name, "Ethernet adapter Ethernet");
    EXPECT_THAT(list[0].DNSServers, IsEmpty());
    EXPECT_EQ(list[1].Name, "Ethernet adapter vEthernet (WSL (Hyper-V firewall))");
    EXPECT_EQ(list[2].Name, "Wireless LAN adapter WLAN");
    EXPECT_EQ(list[2].DNSServers,
              (Strings{"fd00::62b5:8dff:fe35:646d", "2a04:9546:19ba:af01:62b5:8dff:fe35:646d",
                       "192.168.178.1"}));
    EXPECT_FALSE(list[2].DifferentFromPrimary);  // the first with servers is the reference
    EXPECT_EQ(list[3].DNSServers, Strings{"10.8.0.1"});
    EXPECT_TRUE(list[3].DifferentFromPrimary);
    for (const auto& a : list) EXPECT_EQ(a.Source, "system adapter table");
}

TEST(AdapterTableTest, ZonedDNSServerIsDroppedAsInTheText) {
    SystemAdapterTable t;
    SystemAdapter a = adapter("Ethernet", "NIC");
    a.DNSServers = {"fec0:0:0:ffff::1%1", "1.1.1.3", "1.0.0.3"};
    t.Adapters.push_back(a);
    EXPECT_EQ(adapterDNSFromTable(t)[0].DNSServers, (Strings{"1.1.1.3", "1.0.0.3"}));
}

TEST(AdapterTableTest, AdapterClasses) {
    auto lists = classifyAdaptersFromTable(germanLaptop());
    ASSERT_EQ(lists.virt.size(), 1u);
    EXPECT_EQ(lists.virt[0].Name, "Ethernet adapter vEthernet (WSL (Hyper-V firewall))");
    EXPECT_EQ(lists.virt[0].Description, "Hyper-V Virtual Ethernet Adapter");
    EXPECT_EQ(lists.virt[0].IPv4, "172.22.16.1");
    EXPECT_TRUE(lists.virt[0].Active);
    ASSERT_EQ(lists.vpnLike.size(), 1u);
    EXPECT_EQ(lists.vpnLike[0].Name, "Ethernet adapter Corp");
    EXPECT_EQ(lists.vpnLike[0].IPv4, "10.8.0.6");  // the last address, as the last line

    SystemAdapterTable t;
    SystemAdapter down = adapter("Ethernet 2", "TAP Adapter", kIfTypeEthernet, false);
    down.IPv4Addresses = {{"10.5.0.2"}};
    t.Adapters.push_back(down);
    SystemAdapter v6only = adapter("NordLynx", "NordLynx Tunnel", kIfTypeTunnel);
    t.Adapters.push_back(v6only);
    lists = classifyAdaptersFromTable(t);
    ASSERT_EQ(lists.vpnLike.size(), 2u);
    EXPECT_EQ(lists.vpnLike[0].IPv4, "");  // ipconfig shows no address while disconnected
    EXPECT_FALSE(lists.vpnLike[0].Active);
    EXPECT_FALSE(lists.vpnLike[1].Active);  // no IPv4 address
    EXPECT_THAT(lists.virt, IsEmpty());
}

TEST(AdapterTableTest, DefaultGatewayByTheReadersRules) {
    EXPECT_EQ(defaultGatewayFromTable(germanLaptop()), "192.168.178.1");

    const struct {
        const char* name;
        std::vector<Strings> gateways;  // one list per connected adapter
        std::string want;
    } cases[] = {
        {"zoned IPv6 then IPv4", {{"fe80::1%12", "10.0.0.1"}}, "10.0.0.1"},
        {"IPv6 without zone", {{"2001:db8::1"}}, "2001:db8::1"},
        {"unspecified and loopback skipped", {{"0.0.0.0", "127.0.0.1"}, {"10.1.0.1"}}, "10.1.0.1"},
        {"first adapter wins", {{"10.0.0.1"}, {"10.1.0.1"}}, "10.0.0.1"},
        {"mapped IPv4", {{"::ffff:10.0.0.1"}}, "10.0.0.1"},
        {"none", {{}, {}}, ""},
    };
    for (const auto& c : cases) {
        SystemAdapterTable t;
        for (const auto& g : c.gateways) {
            SystemAdapter a = adapter("Ethernet", "NIC");
            a.Gateways = g;
            t.Adapters.push_back(a);
        }
        EXPECT_EQ(defaultGatewayFromTable(t), c.want) << c.name;
    }
}

TEST(AdapterTableTest, ApplyKeepsTheTextAndReplacesWhatWasReadFromIt) {
    NetworkDiagnostics net;
    CommandResult run;
    run.Stdout = test::readTestData("localized/de-ipconfig-all-win11.txt");
    applyIPConfigResult(net, run);
    ASSERT_EQ(net.DNSSuffixes.Source, "ipconfig");
    ASSERT_EQ(net.VirtualizationAdapters.size(), 1u);  // by its German header name
    auto lines = net.IPConfigLines;

    applySystemAdapterTable(net, germanLaptop());
    EXPECT_EQ(net.IPConfigRaw, run.Stdout);
    EXPECT_EQ(net.IPConfigLines, lines);
    EXPECT_EQ(net.DNSSuffixes.Source, "system adapter table");
    EXPECT_EQ(net.DNSSuffixes.ConnectionSuffixes, Strings{"fritz.box"});
    ASSERT_EQ(net.Adapters.size(), 4u);
    EXPECT_EQ(net.Adapters[2].Source, "system adapter table");
    ASSERT_EQ(net.VirtualizationAdapters.size(), 1u);
    EXPECT_EQ(net.VirtualizationAdapters[0].Description, "Hyper-V Virtual Ethernet Adapter");
    ASSERT_EQ(net.VPNLikeAdapters.size(), 1u);
    EXPECT_EQ(net.DefaultGateway, "192.168.178.1");
}

}  // namespace
}  // namespace velkaro
