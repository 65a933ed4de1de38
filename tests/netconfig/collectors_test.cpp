// The collectors against stand-in tools: a temporary folder holding only the
// fake tool is the whole search path.
#include <gtest/gtest.h>

#include <string>

#include "netconfig/netconfig.h"
#include "scoped_env.h"
#include "test_support.h"

namespace velkaro {
namespace {

using test::ScopedSearchPath;

// The raw text is compared byte for byte, so the fixture's CRLF line ends have to come through
// unchanged. The remaining checks show that this one call also fills the parsed fields: lines,
// suffixes and adapter lists.
TEST(CollectIPConfigTest, ReadsTheToolsOutput) {
    test::TempDir dir;
    std::string raw =
        test::readTestData("ipconfig/dns-servers-ipv6-zone-gateway-zone-then-ipv4.txt");
    test::installFakeTool(dir.path(), "ipconfig", raw);
    // Declared after dir, so it is destroyed before it and never outlives the folder it was given.
    ScopedSearchPath path(dir.path());
    NetworkDiagnostics net;
    collectIPConfig(net);
    EXPECT_EQ(net.IPConfigRaw, raw);
    EXPECT_FALSE(net.IPConfigLines.empty());
    EXPECT_EQ(net.DNSSuffixes.SuffixSearchList, std::vector<std::string>{"home.arpa"});
    ASSERT_EQ(net.Adapters.size(), 2u);
    EXPECT_FALSE(net.Adapters[1].DifferentFromPrimary);
    ASSERT_EQ(net.VirtualizationAdapters.size(), 1u);
    EXPECT_EQ(parseDefaultGateway(net.IPConfigRaw), "192.168.50.1");
}

// The fake tool exits with 1 here. The exit status alone does not discard the text: whatever was
// printed is still parsed.
TEST(CollectIPConfigTest, FailingToolThatPrintedIsStillRead) {
    test::TempDir dir;
    test::installFakeTool(dir.path(), "ipconfig", "Primary Dns Suffix : corp\r\n", 1);
    ScopedSearchPath path(dir.path());
    NetworkDiagnostics net;
    collectIPConfig(net);
    EXPECT_EQ(net.DNSSuffixes.PrimarySuffix, "corp");
}

// The folder is empty, so nothing runs and there is no text. Source is the telling check:
// parseDNSSuffixes sets it to "ipconfig" even for empty text, so an empty Source means that no
// parser result was stored.
TEST(CollectIPConfigTest, MissingToolLeavesTheFieldsEmpty) {
    test::TempDir dir;
    ScopedSearchPath path(dir.path());
    NetworkDiagnostics net;
    collectIPConfig(net);
    EXPECT_EQ(net.IPConfigRaw, "");
    EXPECT_TRUE(net.IPConfigLines.empty());
    EXPECT_EQ(net.DNSSuffixes.Source, "");
    EXPECT_TRUE(net.Adapters.empty());
}

TEST(CollectRegistryDNSTest, ParsesWhatTheToolPrintedWhateverItsExitStatus) {
    test::TempDir dir;
    test::installFakeTool(dir.path(), "reg", test::readTestData("registry/interfaces-query.txt"),
                          1);
    ScopedSearchPath path(dir.path());
    auto entries = collectRegistryDNS();
    // Stops the test on a wrong size, since the lines below index into the vector.
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0].Interface, "{0c4a6b1e-7d2f-4e58-9a31-5b7c2d8e9f10}");
    EXPECT_EQ(entries[0].NameServer, (std::vector<std::string>{"10.0.0.1", "10.0.0.2"}));
}

TEST(CollectRegistryDNSTest, MissingToolOrBlankOutputGivesNothing) {
    test::TempDir dir;
    ScopedSearchPath path(dir.path());
    EXPECT_TRUE(collectRegistryDNS().empty());
    // Installed while the search path is already in force, so the second call has to look the tool
    // up afresh. Its output is only white space and holds no key line, which gives the same empty
    // result as a missing tool.
    test::installFakeTool(dir.path(), "reg", " \r\n\t\r\n");
    EXPECT_TRUE(collectRegistryDNS().empty());
}

TEST(PingHostTest, StoresTheToolsResult) {
    struct Case {
        int exitCode;
        bool success;
    };
    // With exit code 1, Success turns false but Stdout still holds the reply, so a failed ping
    // keeps what it printed.
    const Case cases[] = {{0, true}, {1, false}};
    for (const auto& c : cases) {
        // A fresh folder for each case keeps the tool with the previous exit code from being
        // found.
        test::TempDir dir;
        test::installFakeTool(dir.path(), "ping", "Reply from 127.0.0.1\r\n", c.exitCode);
        ScopedSearchPath path(dir.path());
        CommandResult r = pingHost("127.0.0.1");
        EXPECT_EQ(r.Command, "ping -n 3 127.0.0.1");
        EXPECT_EQ(r.Success, c.success);
        EXPECT_EQ(r.ExitCode, c.exitCode);
        EXPECT_EQ(r.Stdout, "Reply from 127.0.0.1\r\n");
    }
}

TEST(PingHostTest, MissingToolIsAFailedResult) {
    test::TempDir dir;
    ScopedSearchPath path(dir.path());
    CommandResult r = pingHost("localhost");
    EXPECT_EQ(r.Command, "ping -n 3 localhost");
    EXPECT_FALSE(r.Success);
    // No process ran, so there is no real exit status: -1 stands in for it, and the reason is in
    // Error.
    EXPECT_EQ(r.ExitCode, -1);
    EXPECT_NE(r.Error, "");
}

}  // namespace
}  // namespace velkaro
