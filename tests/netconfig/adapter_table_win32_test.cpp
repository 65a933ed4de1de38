// Stage 1 with a localized ipconfig: the values come from the system's own
// adapter table (under wine, wine's table).
#include <gtest/gtest.h>

#include <string>

#include "netconfig/adapter_table.h"
#include "netconfig/netconfig.h"
#include "scoped_env.h"
#include "test_support.h"

namespace velkaro {
namespace {

TEST(SystemAdapterTableWin32Test, SystemListsItsAdapters) {
    auto table = readSystemAdapterTable();
    ASSERT_TRUE(table.has_value());
    EXPECT_FALSE(table->Adapters.empty());  // the loopback interface at least
    EXPECT_EQ(table->Error, "");
    bool preferredSeen = false;
    for (const auto& a : table->Adapters) {
        EXPECT_FALSE(a.FriendlyName.empty());
        for (const auto& ip : a.IPv4Addresses) {
            EXPECT_EQ(ip.Text.find(':'), std::string::npos) << ip.Text;
            preferredSeen = preferredSeen || ip.Preferred;
        }
    }
    EXPECT_TRUE(preferredSeen);  // 127.0.0.1 at least
}

TEST(SystemAdapterTableWin32Test, GermanIPConfigInCodePage850) {
    test::ToolPathDir tools;
    test::installFakeTool(tools.dir(), "ipconfig",
                          test::readTestData("localized/de-ipconfig-all-win11.cp850.txt"));
    NetworkDiagnostics net;
    collectIPConfig(net);
    // Stored as text, the same the tool shows on a German console.
    EXPECT_EQ(net.IPConfigRaw, test::readTestData("localized/de-ipconfig-all-win11.txt"));
    EXPECT_NE(net.IPConfigRaw.find("Prim\xc3\xa4res DNS-Suffix"), std::string::npos);
    EXPECT_FALSE(net.IPConfigLines.empty());

    auto table = readSystemAdapterTable();
    ASSERT_TRUE(table.has_value());
    EXPECT_EQ(net.DNSSuffixes.Source, "system adapter table");
    EXPECT_EQ(net.DNSSuffixes.SuffixSearchList, dnsSuffixesFromTable(*table).SuffixSearchList);
    EXPECT_EQ(net.DNSSuffixes.ParseError, "");
    EXPECT_EQ(net.Adapters.size(), adapterDNSFromTable(*table).size());
    for (const auto& a : net.Adapters) EXPECT_EQ(a.Source, "system adapter table");
    // Wine's table has a gateway on any machine with a network; the same choice either way.
    EXPECT_EQ(net.DefaultGateway, defaultGatewayFromTable(*table));
}

TEST(SystemAdapterTableWin32Test, EnglishIPConfigIsReadFromTheText) {
    test::ToolPathDir tools;
    test::installFakeTool(
        tools.dir(), "ipconfig",
        test::readTestData("ipconfig/dns-servers-ipv6-zone-gateway-zone-then-ipv4.txt"));
    NetworkDiagnostics net;
    collectIPConfig(net);
    EXPECT_EQ(net.DNSSuffixes.Source, "ipconfig");
    EXPECT_EQ(net.DNSSuffixes.SuffixSearchList, std::vector<std::string>{"home.arpa"});
    for (const auto& a : net.Adapters) EXPECT_EQ(a.Source, "ipconfig");
    EXPECT_EQ(net.DefaultGateway, "192.168.50.1");
}

}  // namespace
}  // namespace velkaro
