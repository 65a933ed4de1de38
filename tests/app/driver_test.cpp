#include "app/driver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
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

/// Pieces that find nothing and touch nothing; a test puts back the real or
/// recording pieces of the stage it looks at.
StageWork quietWork() {
    StageWork w;
    w.ipconfig = [](NetworkDiagnostics&) {};
    w.registryDNS = [] { return std::vector<RegistryDNS>{}; };
    w.ping = [](const std::string&) { return CommandResult{}; };
    w.systemLookup = [](const std::string&) { return DNSTestResult{}; };
    w.loopbackLookup = [](const std::string&) { return DNSTestResult{}; };
    w.upstreamLookup = [](const std::string&, const std::string&) { return DNSTestResult{}; };
    w.lookup = [](const std::string&) { return DNSTestResult{}; };
    w.agentRunning = [](const std::string&) { return false; };
    w.agentVersion = [](const std::string&, const std::string&) { return std::string(); };
    w.artifacts = [](const std::string&) { return AgentArtifacts{}; };
    w.tlsProbe = [](const std::string&, const std::string&, int64_t) { return TLSConnectivity{}; };
    w.netstat = [](const std::string&) { return CommandResult{}; };
    w.taskList = [] { return CommandResult{}; };
    w.winHTTPProxy = [] { return ProxyWinHTTP{}; };
    w.winINETProxy = [] { return ProxyWinINET{}; };
    w.proxyEnv = [] { return ProxyEnv{}; };
    w.hostsFile = [] { return HostsFileInfo{}; };
    return w;
}

/// The calls of pieces that run alongside each other, in the order they came.
class CallLog {
  public:
    void add(std::string call) {
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.push_back(std::move(call));
    }
    std::vector<std::string> sorted() const {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<std::string> out = calls_;
        std::sort(out.begin(), out.end());
        return out;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
};

/// A handshake that only records its call; its error names what it was asked.
std::function<TLSConnectivity(const std::string&, const std::string&, int64_t)> recordingProbe(
    CallLog& calls) {
    return [&calls](const std::string& a, const std::string& n, int64_t p) {
        const std::string call = a + " " + n + " " + std::to_string(p);
        calls.add(call);
        TLSConnectivity r;
        r.Address = a;
        r.ServerName = n;
        r.Port = p;
        r.Error = "probe " + call;
        return r;
    };
}

Diagnostics runQuietly(const Options& o, const StageWork& work) {
    Diagnostics diag;
    std::ostringstream out;
    EXPECT_TRUE(runStages(diag, o, false, out, work));
    return diag;
}

// Each API host is looked up; each address of a host found is probed on 443,
// its results in the lookup's order; a host not found gets no probe.
TEST(RunStagesAPIs, OneProbePerAddressInLookupOrder) {
    CallLog looked, probed;
    StageWork work = quietWork();
    work.lookup = [&](const std::string& host) {
        looked.add(host);
        DNSTestResult r;
        r.FQDN = host;
        if (host == "api.example.test") {
            r.Success = true;
            r.IPs = {"192.0.2.2", "2001:db8::1", "192.0.2.1"};
        } else {
            r.Error = "lookup " + host + ": no such host";
        }
        return r;
    };
    work.tlsProbe = recordingProbe(probed);
    test::TempDir agentDir;
    Options o = loopbackOptions(agentDir.path(), "",
                                "api.example.test, gone.example.test,api.example.test");
    o.canary = "canary.example.test";
    const Diagnostics diag = runQuietly(o, work);

    // The canary's own later lookup goes through the same piece.
    EXPECT_EQ(looked.sorted(),
              (std::vector<std::string>{"api.example.test", "api.example.test",
                                        "canary.example.test", "gone.example.test"}));
    EXPECT_EQ(probed.sorted(),
              (std::vector<std::string>{
                  "192.0.2.1 api.example.test 443", "192.0.2.1 api.example.test 443",
                  "192.0.2.2 api.example.test 443", "192.0.2.2 api.example.test 443",
                  "2001:db8::1 api.example.test 443", "2001:db8::1 api.example.test 443"}));

    ASSERT_EQ(diag.APIs.size(), 3u);
    for (size_t i : {0u, 2u}) {
        const APIReachability& api = diag.APIs[i];
        EXPECT_EQ(api.Host, "api.example.test");
        EXPECT_EQ(api.IPs, (std::vector<std::string>{"192.0.2.2", "2001:db8::1", "192.0.2.1"}));
        EXPECT_EQ(api.LookupError, "");
        ASSERT_EQ(api.TLS.size(), 3u);
        for (size_t k = 0; k < 3; ++k)  // results kept in the addresses' order
            EXPECT_EQ(api.TLS[k].Error, "probe " + api.IPs[k] + " api.example.test 443");
    }
    EXPECT_EQ(diag.APIs[1].Host, "gone.example.test");
    EXPECT_EQ(diag.APIs[1].LookupError, "lookup gone.example.test: no such host");
    EXPECT_TRUE(diag.APIs[1].IPs.empty());
    EXPECT_TRUE(diag.APIs[1].TLS.empty());
}

TEST(RunStagesAPIs, NoHostsNoRecords) {
    for (const std::string hosts : {" , ", ""}) {
        SCOPED_TRACE(hosts);
        CallLog looked, probed;
        StageWork work = quietWork();
        work.lookup = [&](const std::string& host) {
            looked.add(host);
            return DNSTestResult{};
        };
        work.tlsProbe = recordingProbe(probed);
        test::TempDir agentDir;
        const Diagnostics diag = runQuietly(loopbackOptions(agentDir.path(), "", hosts), work);
        EXPECT_TRUE(diag.APIs.empty());
        EXPECT_EQ(looked.sorted(), std::vector<std::string>{"localhost"});  // the canary only
        EXPECT_TRUE(probed.sorted().empty());
    }
}

// The real lookup of "localhost": every address it gives is probed on 443, in order.
TEST(RunStagesAPIs, LocalhostThroughTheSystemResolver) {
    const StageWork real = realStageWork();
    StageWork work = quietWork();
    work.lookup = real.lookup;
    work.tlsProbe = real.tlsProbe;
    test::TempDir agentDir;
    const Diagnostics diag = runQuietly(loopbackOptions(agentDir.path(), "", "localhost"), work);
    ASSERT_EQ(diag.APIs.size(), 1u);
    const APIReachability& api = diag.APIs[0];
    EXPECT_EQ(api.LookupError, "");
    ASSERT_FALSE(api.IPs.empty());
    ASSERT_EQ(api.TLS.size(), api.IPs.size());
    for (size_t i = 0; i < api.IPs.size(); ++i) {
        EXPECT_EQ(api.TLS[i].Address, api.IPs[i]);
        EXPECT_EQ(api.TLS[i].ServerName, "localhost");
        EXPECT_EQ(api.TLS[i].Port, 443);
    }
}

TEST(RunStagesResolvers, OneProbePerTargetOn443InOrder) {
    CallLog probed;
    StageWork work = quietWork();
    work.tlsProbe = recordingProbe(probed);
    test::TempDir agentDir;
    const Diagnostics diag = runQuietly(
        loopbackOptions(agentDir.path(),
                        "192.0.2.1=dns.example.test, 2001:db8::2, 192.0.2.1=dns.example.test, "
                        "192.0.2.9=dns.example.test",
                        ""),
        work);
    // A target named twice is probed twice.
    EXPECT_EQ(probed.sorted(),
              (std::vector<std::string>{
                  "192.0.2.1 dns.example.test 443", "192.0.2.1 dns.example.test 443",
                  "192.0.2.9 dns.example.test 443", "2001:db8::2 2001:db8::2 443"}));
    ASSERT_EQ(diag.Resolvers.size(), 4u);
    EXPECT_EQ(diag.Resolvers[0].Error, "probe 192.0.2.1 dns.example.test 443");
    EXPECT_EQ(diag.Resolvers[1].Error, "probe 2001:db8::2 2001:db8::2 443");
    EXPECT_EQ(diag.Resolvers[2].Error, "probe 192.0.2.1 dns.example.test 443");
    EXPECT_EQ(diag.Resolvers[3].Error, "probe 192.0.2.9 dns.example.test 443");
}

// The agent stage with its real pieces: the process from tasklist, the
// version from the executable in the install folder only.
TEST(RunStagesAgent, FillsTheRecord) {
    const struct {
        std::string tasklist;  // test data
        bool installed;        // the agent in the install folder, not just on PATH
        bool running;
        std::string version;
    } cases[] = {
        {"agent/tasklist-filter-match.txt", true, true, "2.4.1"},
        {"agent/tasklist-filter-no-match.txt", false, false, "unknown"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tasklist);
        test::ToolPathDir tools;
        test::installFakeTool(tools.dir(), "tasklist", test::readTestData(c.tasklist));
        test::TempDir installDir;
        // Named without ".exe" so that the Windows search adds the extension itself.
        if (c.installed)
            test::installFakeTool(installDir.path(), "quellbox", "2.4.1\r\n");
        else
            test::installFakeTool(tools.dir(), "quellbox", "6.6.6\r\n");  // never run
        const StageWork real = realStageWork();
        StageWork work = quietWork();
        work.agentRunning = real.agentRunning;
        work.agentVersion = real.agentVersion;
        Options o = loopbackOptions(installDir.path(), "", "");
        o.agentProcess = "quellbox";
        const Diagnostics diag = runQuietly(o, work);
        EXPECT_EQ(diag.Agent.ProcessName, "quellbox");
        EXPECT_EQ(diag.Agent.ProcessRunning, c.running);
        EXPECT_EQ(diag.Agent.Version, c.version);
        EXPECT_EQ(diag.Agent.Config.ListenAddress, "127.0.0.1:53");
        EXPECT_EQ(diag.Agent.Config.UpstreamResolvers, std::vector<std::string>{"8.8.8.8"});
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
        RunOutcome outcome = runDiagnostics(o, false, out, err);
        ASSERT_EQ(outcome.exitCode, 0) << err.str();
        EXPECT_EQ(outcome.reportPath, o.out);
        EXPECT_FALSE(outcome.workLeftRunning);
        const std::string report = test::readFileBytes(o.out);
        EXPECT_EQ(report.rfind("version: \"1.05\"\n", 0), 0u) << report.substr(0, 100);
        EXPECT_NE(report.find("\n    collector_version: \"1.05\"\n"), std::string::npos) << report;
        EXPECT_EQ(report.find("\nresolver_tls:") != std::string::npos, c.hasResolvers) << report;
        EXPECT_EQ(report.find("\napis:") != std::string::npos, c.hasAPIs) << report;
    }
}

}  // namespace
}  // namespace velkaro
