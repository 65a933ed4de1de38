// The native build has no adapter table: a localized ipconfig leaves the
// derived fields empty, as ever.
#include <gtest/gtest.h>

#include "netconfig/adapter_table.h"
#include "netconfig/netconfig.h"
#include "scoped_env.h"
#include "test_support.h"

namespace velkaro {
namespace {

TEST(SystemAdapterTableNativeTest, LocalizedTextKeepsTheTextReading) {
    EXPECT_FALSE(readSystemAdapterTable().has_value());
    test::ToolPathDir tools;
    const std::string raw = test::readTestData("localized/de-ipconfig-all-win11.cp850.txt");
    test::installFakeTool(tools.dir(), "ipconfig", raw);
    NetworkDiagnostics net;
    collectIPConfig(net);
    EXPECT_EQ(net.IPConfigRaw, raw);  // bytes unchanged
    EXPECT_EQ(net.DNSSuffixes.Source, "ipconfig");
    EXPECT_EQ(net.DNSSuffixes.ParseError, "");  // no table here is no failed read
    EXPECT_TRUE(net.DNSSuffixes.SuffixSearchList.empty());
    EXPECT_EQ(net.DefaultGateway, "");
}

}  // namespace
}  // namespace velkaro
