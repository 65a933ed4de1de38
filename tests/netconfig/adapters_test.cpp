#include "netconfig/adapters.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "netconfig/ipconfig.h"
#include "test_support.h"

namespace velkaro {
namespace {

using Lines = std::vector<std::string>;

struct Expected {
    std::string name;
    std::string description;
    std::string ipv4;
    bool active;
};

void expectInfos(const std::vector<AdapterInfo>& got, const std::vector<Expected>& want,
                 const std::string& what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got[i].Name, want[i].name) << what << " #" << i;
        EXPECT_EQ(got[i].Description, want[i].description) << what << " #" << i;
        EXPECT_EQ(got[i].IPv4, want[i].ipv4) << what << " #" << i;
        EXPECT_EQ(got[i].Active, want[i].active) << what << " #" << i;
    }
}

TEST(ClassifyAdaptersTest, KeywordsStateAndAddress) {
    struct Case {
        Lines lines;
        std::vector<Expected> vpn;
        std::vector<Expected> virt;
    };
    const Case cases[] = {
        {{"Unknown adapter Tunnel:", "   Description . . . : Nordic Link Driver",
          "   IPv4 Address. . . : 10.5.0.2"},
         {{"Unknown adapter Tunnel", "Nordic Link Driver", "10.5.0.2", true}},
         {}},
        {{"Ethernet adapter vEthernet (Switch):", "   Description . . . : Hyper-V Port",
          "   IPv4 Address. . . : 172.20.0.1(Preferred)"},
         {},
         {{"Ethernet adapter vEthernet (Switch)", "Hyper-V Port", "172.20.0.1", true}}},
        {{"Ethernet adapter Ethernet 2:", "   Media State . . . : Media disconnected",
          "   Description . . . : TAP Adapter"},
         {{"Ethernet adapter Ethernet 2", "TAP Adapter", "", false}},
         {}},
        {{"Ethernet adapter Ethernet:", "   Description . . . : Onboard Gigabit Controller",
          "   IPv4 Address. . . : 10.0.0.2"},
         {},
         {}},
        {{"Ethernet adapter Corp VPN:", "   Description . . . : Hyper-V Virtual Ethernet Adapter",
          "   IPv4 Address. . . : 10.9.0.2"},
         {{"Ethernet adapter Corp VPN", "Hyper-V Virtual Ethernet Adapter", "10.9.0.2", true}},
         {{"Ethernet adapter Corp VPN", "Hyper-V Virtual Ethernet Adapter", "10.9.0.2", true}}},
        // Only "(Preferred)" in this letter case is removed.
        {{"VPN adapter:", "   IPv4 Address. . . : 192.168.1.10(preferred)"},
         {{"VPN adapter", "", "", false}},
         {}},
        {{"VPN adapter:", "   IPv4 Address. . . : 192.168.1.10(Deprecated)"},
         {{"VPN adapter", "", "", false}},
         {}},
        {{"VPN adapter:", "   IPv4 Address. . . : 169.254.3.4", "   IPv4 Address. . . : 10.0.0.7",
          "   IPv4 Address. . . : junk"},
         {{"VPN adapter", "", "10.0.0.7", true}},
         {}},
        {{"VPN adapter:", "   Autoconfiguration IPv4 Address. . : 169.254.9.9"},
         {{"VPN adapter", "", "169.254.9.9", true}},
         {}},
        {{"Ethernet adapter X:", "   Description: Corp VPN: Gateway",
          "   Description . . : Old Card"},
         {},
         {}},
        {{"Ethernet adapter X:", "   Description: Old Card", "   Description: Corp VPN: Gateway"},
         {{"Ethernet adapter X", "Corp VPN: Gateway", "", false}},
         {}},
        // IPv6 only: listed, but not active.
        {{"Tunnel adapter vpn0:", "   IPv6 Address. . . : 2001:db8::5(Preferred)"},
         {{"Tunnel adapter vpn0", "", "", false}},
         {}},
        // State resets at each header; indentation plays no part.
        {{"   vpn adapter A:", "   Media State . . . : Media disconnected",
          "   IPv4 Address : 10.0.0.1", "vpn adapter B:", "   IPv4 Address : 10.0.0.2"},
         {{"vpn adapter A", "", "10.0.0.1", false}, {"vpn adapter B", "", "10.0.0.2", true}},
         {}},
        // Lines before the first header describe no adapter, but a description there still counts.
        {{"   Description . . : Nord thing", "Ethernet adapter E:"},
         {{"", "Nord thing", "", false}},
         {}},
        {{"   IPv4 Address : 10.0.0.1", "Ethernet adapter vpn:"},
         {{"Ethernet adapter vpn", "", "10.0.0.1", true}},
         {}},
        {{}, {}, {}},
    };
    for (const auto& c : cases) {
        auto got = classifyAdaptersFromIPConfig(c.lines);
        std::string what = testing::PrintToString(c.lines);
        expectInfos(got.vpnLike, c.vpn, what);
        expectInfos(got.virt, c.virt, what);
    }
}

TEST(ClassifyAdaptersTest, RealOutputs) {
    struct Case {
        std::string fixture;
        std::vector<Expected> vpn;
        std::vector<Expected> virt;
    };
    const Case cases[] = {
        {"win11-nordvpn-tap-dco-vmware-wifi.txt",
         {{"Unknown adapter OpenVPN Data Channel Offload for NordVPN",
           "OpenVPN Data Channel Offload", "", false},
          {"Unknown adapter Local Area Connection", "TAP-NordVPN Windows Adapter V9", "", false}},
         {}},
        {"hyperv-default-switch-en-gb-dates.txt",
         {},
         {{"Ethernet adapter vEthernet (Default Switch)", "Hyper-V Virtual Ethernet Adapter",
           "172.30.0.1", true}}},
        // "isatap" holds "tap".
        {"server2016-domain-joined-isatap.txt",
         {{"Tunnel adapter isatap.{17A4D79E-85D7-47FC-8972-ABBD8B58DC71}",
           "Microsoft ISATAP Adapter #2", "", false}},
         {}},
        {"win10-vmware-fec0-dns-teredo.txt", {}, {}},
        {"vbox-guest-ipv6-gateway-then-ipv4.txt", {}, {}},
        {"domain-laptop-multiline-search-list-vpn.txt",
         {{"Unknown adapter Corp VPN", "Corp Secure Tunnel Adapter", "172.16.8.2", true}},
         {}},
        {"dns-servers-ipv6-zone-gateway-zone-then-ipv4.txt",
         {},
         {{"Ethernet adapter vEthernet (WSL)", "Hyper-V Virtual Ethernet Adapter #2", "172.29.96.1",
           true}}},
    };
    for (const auto& c : cases) {
        auto lines = splitIPConfigLines(test::readTestData("ipconfig/" + c.fixture));
        auto got = classifyAdaptersFromIPConfig(lines);
        expectInfos(got.vpnLike, c.vpn, c.fixture);
        expectInfos(got.virt, c.virt, c.fixture);
    }
}

}  // namespace
}  // namespace velkaro
