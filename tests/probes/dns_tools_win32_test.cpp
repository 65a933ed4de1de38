// The nslookup and netstat/tasklist stages through the Windows runner, with
// stand-in tools alone on PATH: nothing is asked of any real server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "probes/dns.h"
#include "probes/listeners.h"
#include "probes/probes.h"
#include "scoped_env.h"
#include "test_support.h"

namespace velkaro {
namespace {

using test::installFakeTool;
using test::readTestData;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(DNSToolsWin32, LoopbackLookupReadsOnlyTheAnswer) {
    test::ToolPathDir path;
    installFakeTool(path.dir(), "nslookup", readTestData("nslookup/agent-answer-loopback.txt"));
    DNSTestResult r = doLoopbackDNSLookup("canary.example.test");
    EXPECT_TRUE(r.Success) << r.Error;
    EXPECT_THAT(r.IPs, ElementsAre("192.0.2.10"));
    EXPECT_EQ(r.Server, "127.0.0.1");
}

TEST(DNSToolsWin32, SilentServerWithExitZeroIsAFailure) {
    test::ToolPathDir path;
    installFakeTool(path.dir(), "nslookup", readTestData("nslookup/nxdomain.stdout.txt"));
    DNSTestResult r = doUpstreamDNSLookup("canary.example.test", "127.0.0.9");
    EXPECT_FALSE(r.Success);
    EXPECT_THAT(r.IPs, IsEmpty());
    EXPECT_EQ(r.Error, "no answer");
}

TEST(DNSToolsWin32, MissingNslookup) {
    test::ToolPathDir path;
    DNSTestResult r = doLoopbackDNSLookup("canary.example.test");
    EXPECT_FALSE(r.Success);
    EXPECT_THAT(r.Error, ::testing::HasSubstr("executable file not found"));
}

TEST(ListenerToolsWin32, NamesTheAgent) {
    test::ToolPathDir path;
    // The stand-in prints the same table for the TCP and the UDP run.
    installFakeTool(path.dir(), "netstat",
                    readTestData("netstat/filtered-port-53-rows-local-dns-server.txt"));
    installFakeTool(path.dir(), "tasklist",
                    "\"quellbox.exe\",\"36412\",\"Services\",\"0\",\"9 K\"\r\n");
    const CommandResult tcp = runNetstat("tcp");
    const CommandResult udp = runNetstat("udp");
    auto listeners = loopback53ListenersFrom(tcp, udp, runTaskListTable, "QuellBox.exe");
    ASSERT_EQ(listeners.size(), 4u);
    for (const auto& b : listeners) {
        EXPECT_EQ(b.PID, 36412);
        EXPECT_EQ(b.ProcessName, "quellbox.exe");
        EXPECT_TRUE(b.IsAgentWorker);
    }
    EXPECT_EQ(listeners[0].Proto, "TCP");
    EXPECT_EQ(listeners[1].Proto, "UDP");
}

}  // namespace
}  // namespace velkaro
