#include "app/driver.h"

#include <gtest/gtest.h>

#include <sstream>

#include "scoped_env.h"
#include "test_support.h"

namespace velkaro {
namespace {

TEST(LogStep, PrintsOnlyWhenEnabled) {
    std::ostringstream out;
    logStep(out, false, "Testing DNS lookups...");
    EXPECT_EQ(out.str(), "");
    logStep(out, true, "Testing DNS lookups...");
    EXPECT_EQ(out.str(), "Testing DNS lookups...\n");
}

/// Options aimed at loopback only, with the agent folder in `agentDir`.
Options loopbackOptions(const std::filesystem::path& agentDir, const std::string& resolverTargets,
                        const std::string& apiHosts) {
    Options o;
    o.canary = "localhost";
    o.internetHost = "127.0.0.1";
    o.agentProcess = "quellbox-test-absent.exe";
    o.agentDir = agentDir.string();
    o.resolverTargets = resolverTargets;
    o.apiHosts = apiHosts;
    return o;
}

// How the driver hands its settled values to the stages. Only a stand-in
// nslookup is on the search path, so "8.8.8.8" is never really asked.
TEST(RunStages, ResolverTargetsAndUpstreamReachTheStages) {
    const struct {
        std::string targets;
        std::string upstream;
        std::vector<std::pair<std::string, std::string>> probed;  // address, server name
    } cases[] = {
        {"127.0.0.2=localhost, 127.0.0.3",
         "127.0.0.2",
         {{"127.0.0.2", "localhost"}, {"127.0.0.3", "127.0.0.3"}}},
        {"127.0.0.3=b 127.0.0.2=a", "127.0.0.3", {{"127.0.0.3", "b"}, {"127.0.0.2", "a"}}},
        {"", "8.8.8.8", {}},
        {" , =x.test", "8.8.8.8", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.targets);
        test::ToolPathDir tools;
        test::installFakeTool(tools.dir(), "nslookup", "");
        test::TempDir agentDir;
        Diagnostics diag;
        diag.Version = "1.05";
        std::ostringstream out;
        runStages(diag, loopbackOptions(agentDir.path(), c.targets, ""), false, out);
        EXPECT_EQ(out.str(), "");
        EXPECT_EQ(diag.DNS.CanaryFQDN, "localhost");
        EXPECT_EQ(diag.DNS.UpstreamLookup.Server, c.upstream);
        EXPECT_EQ(diag.DNS.LoopbackLookup.Server, "127.0.0.1");
        std::vector<std::string> expectedUpstreams;
        for (const auto& p : c.probed) expectedUpstreams.push_back(p.first);
        if (expectedUpstreams.empty()) expectedUpstreams.push_back("8.8.8.8");
        EXPECT_EQ(diag.Agent.Config.UpstreamResolvers, expectedUpstreams);
        ASSERT_EQ(diag.Resolvers.size(), c.probed.size());
        for (size_t i = 0; i < c.probed.size(); ++i) {
            EXPECT_EQ(diag.Resolvers[i].Address, c.probed[i].first);
            EXPECT_EQ(diag.Resolvers[i].ServerName, c.probed[i].second);
            EXPECT_EQ(diag.Resolvers[i].Port, 443);
        }
        EXPECT_EQ(diag.Artifacts.CollectorVersion, "1.05");
        EXPECT_EQ(diag.Network.InternetHost, "127.0.0.1");
        EXPECT_TRUE(diag.APIs.empty());
    }
}

// The written report: collector_version is the report's version, and the
// API and resolver lists are left out exactly when they are empty.
TEST(RunDiagnostics, ReportWiring) {
    const struct {
        std::string targets, apiHosts;
        bool hasResolvers, hasAPIs;
    } cases[] = {
        {"", "", false, false},
        {"127.0.0.2=localhost", "", true, false},
        {"", "localhost", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.targets + " / " + c.apiHosts);
        test::ToolPathDir tools;
        test::installFakeTool(tools.dir(), "nslookup", "");
        test::TempDir agentDir, work;
        Options o = loopbackOptions(agentDir.path(), c.targets, c.apiHosts);
        o.out = (work.path() / "r.yaml").string();
        std::ostringstream out, err;
        ASSERT_EQ(runDiagnostics(o, false, out, err).exitCode, 0) << err.str();
        const std::string report = test::readFileBytes(o.out);
        EXPECT_EQ(report.rfind("version: \"1.05\"\n", 0), 0u) << report.substr(0, 100);
        EXPECT_NE(report.find("\n    collector_version: \"1.05\"\n"), std::string::npos) << report;
        EXPECT_EQ(report.find("\nresolver_tls:") != std::string::npos, c.hasResolvers) << report;
        EXPECT_EQ(report.find("\napis:") != std::string::npos, c.hasAPIs) << report;
    }
}

}  // namespace
}  // namespace velkaro
