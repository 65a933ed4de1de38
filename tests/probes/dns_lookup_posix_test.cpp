// The lookups that run nslookup, and the DNS stage as a whole, with a fake
// nslookup: nothing is asked of any real server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fake_tools_posix.h"
#include "probes/dns.h"
#include "test_support.h"

namespace velkaro {
namespace {

using test::FakeTools;
using test::readTestData;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// The fake tool records each call with its arguments in brackets, which shows both their order and
// that they stay separate words. The server asked is reported as Server and as Resolver.
TEST(NslookupAgainst, PassesNameThenServerAndReadsTheAnswer) {
    FakeTools tools;
    tools.add("nslookup", readTestData("nslookup/agent-answer-loopback.txt"));
    DNSTestResult r = doLoopbackDNSLookup("canary.example.test");
    EXPECT_THAT(tools.calls(), ElementsAre("nslookup [canary.example.test] [127.0.0.1]"));
    EXPECT_TRUE(r.Success) << r.Error;
    EXPECT_THAT(r.IPs, ElementsAre("192.0.2.10"));
    EXPECT_EQ(r.Error, "");
    EXPECT_EQ(r.Server, "127.0.0.1");
    EXPECT_EQ(r.Resolver, "127.0.0.1");
}

// The exit status cannot be relied on here: the tool ends normally although the name does not
// exist. Failure is told from the lack of an answer, and Error takes the tool's own message.
TEST(NslookupAgainst, AgentSilentWithExitZeroIsAFailure) {
    FakeTools tools;
    tools.add("nslookup", readTestData("nslookup/nxdomain.stdout.txt"),
              readTestData("nslookup/nxdomain.stderr.txt"));
    DNSTestResult r = doLoopbackDNSLookup("canary.example.test");
    EXPECT_FALSE(r.Success);
    EXPECT_THAT(r.IPs, IsEmpty());
    EXPECT_EQ(r.Error, "*** UnKnown can't find canary.example.test: Non-existent domain");
}

// Addresses are kept even though the run failed, so callers have to test Success and not whether
// IPs is empty. The error comes from the exit status, here 3.
TEST(NslookupAgainst, NonZeroExitKeepsAddressesAndRunnerError) {
    FakeTools tools;
    tools.add("nslookup", readTestData("nslookup/agent-answer-loopback.txt"), "", 3);
    DNSTestResult r = doUpstreamDNSLookup("canary.example.test", "127.0.0.9");
    EXPECT_THAT(tools.calls(), ElementsAre("nslookup [canary.example.test] [127.0.0.9]"));
    EXPECT_FALSE(r.Success);
    EXPECT_EQ(r.Error, "exit status 3");
    EXPECT_THAT(r.IPs, ElementsAre("192.0.2.10"));
    EXPECT_EQ(r.Server, "127.0.0.9");
    EXPECT_EQ(r.Resolver, "127.0.0.9");
}

TEST(NslookupAgainst, MissingTool) {
    FakeTools tools;  // PATH holds nothing else
    DNSTestResult r = doNslookupAgainst("canary.example.test", "127.0.0.1");
    EXPECT_FALSE(r.Success);
    EXPECT_THAT(r.IPs, IsEmpty());
    // Only the start of the message is pinned; the reason after the tool's name is left open.
    EXPECT_THAT(r.Error, StartsWith("exec: \"nslookup\": "));
}

// The four lookups of the canary, each piece in the run's order.
TEST(DNSLookupPieces, FourLookupsOfTheCanary) {
    FakeTools tools;
    tools.add("nslookup",
              "Server:  localhost\r\nAddress:  127.0.0.1\r\n\r\nName:    localhost\r\n"
              "Address:  192.0.2.10\r\n");
    DNSSummary s;
    s.CanaryFQDN = "localhost";
    s.SystemLookup = doSystemDNSLookup("localhost");
    s.LoopbackLookup = doLoopbackDNSLookup("localhost");
    s.UpstreamLookup = doUpstreamDNSLookup("localhost", "127.0.0.9");
    s.CanaryLookup = doDNSLookup("localhost");

    EXPECT_EQ(s.CanaryFQDN, "localhost");
    // Four lookups ran but only two calls were recorded: the system lookups do not go through
    // nslookup. The order follows the calls above, loopback before upstream.
    EXPECT_THAT(tools.calls(), ElementsAre("nslookup [localhost] [127.0.0.1]",
                                           "nslookup [localhost] [127.0.0.9]"));
    for (const DNSTestResult* system : {&s.SystemLookup, &s.CanaryLookup}) {
        EXPECT_EQ(system->FQDN, "localhost");
        EXPECT_EQ(system->Server, "system");
        EXPECT_EQ(system->Resolver, "system_default");
        EXPECT_TRUE(system->Success) << system->Error;
        // Contains rather than an exact list, because a host may also resolve localhost to ::1.
        EXPECT_THAT(system->IPs, Contains("127.0.0.1"));
    }
    EXPECT_EQ(s.LoopbackLookup.Server, "127.0.0.1");
    EXPECT_EQ(s.LoopbackLookup.FQDN, "localhost");
    EXPECT_TRUE(s.LoopbackLookup.Success) << s.LoopbackLookup.Error;
    EXPECT_EQ(s.LoopbackLookup.IPs, std::vector<std::string>{"192.0.2.10"});
    EXPECT_EQ(s.UpstreamLookup.Server, "127.0.0.9");
    EXPECT_EQ(s.UpstreamLookup.Resolver, "127.0.0.9");
    EXPECT_TRUE(s.UpstreamLookup.Success);
}

}  // namespace
}  // namespace velkaro
