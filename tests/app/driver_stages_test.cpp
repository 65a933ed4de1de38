// The stages run side by side: stand-in pieces record when they start and
// end, so the tests see what overlapped, what waited for what, when each
// progress line came, and what a piece that throws leaves in the record.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <new>
#include <ostream>
#include <set>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

#include "app/driver.h"
#include "host/platform.h"
#include "host/proxy.h"
#include "netconfig/netconfig.h"
#include "report/yaml_writer.h"

namespace velkaro {
namespace {

using namespace std::chrono_literals;

/// Everything that happened, in order: "start:PIECE", "end:PIECE", "line:TEXT".
class EventLog {
  public:
    void add(std::string e) {
        std::lock_guard<std::mutex> lock(m_);
        events_.push_back(std::move(e));
    }
    std::vector<std::string> events() const {
        std::lock_guard<std::mutex> lock(m_);
        return events_;
    }
    /// Position of the event, or -1.
    long at(const std::string& e) const {
        auto ev = events();
        auto it = std::find(ev.begin(), ev.end(), e);
        return it == ev.end() ? -1 : static_cast<long>(it - ev.begin());
    }
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        for (const auto& e : events())
            if (e.rfind("line:", 0) == 0) out.push_back(e.substr(5));
        return out;
    }

  private:
    mutable std::mutex m_;
    std::vector<std::string> events_;
};

/// An output stream whose every line becomes a "line:" event.
class LineLogBuf : public std::streambuf {
  public:
    explicit LineLogBuf(EventLog& log) : log_(log) {}

  protected:
    int overflow(int c) override {
        if (c == traits_type::eof()) return 0;
        if (c == '\n') {
            log_.add("line:" + pending_);
            pending_.clear();
        } else {
            pending_ += static_cast<char>(c);
        }
        return c;
    }

  private:
    EventLog& log_;
    std::string pending_;
};

enum class Failure { none, exception, outOfMemory };

/// Stand-ins for every piece; each can be made slow or made to throw.
struct Harness {
    EventLog log;
    std::map<std::string, std::chrono::milliseconds> delay;
    std::map<std::string, Failure> failure;
    std::chrono::milliseconds defaultDelay{0};
    std::atomic<int> running{0};
    std::atomic<int> mostAtOnce{0};

    template <class F>
    auto piece(const std::string& name, F f) {
        log.add("start:" + name);
        int now = ++running;
        int seen = mostAtOnce.load();
        while (now > seen && !mostAtOnce.compare_exchange_weak(seen, now)) {
        }
        auto d = delay.count(name) ? delay[name] : defaultDelay;
        std::this_thread::sleep_for(d);
        --running;
        log.add("end:" + name);
        auto fail = failure.count(name) ? failure[name] : Failure::none;
        if (fail == Failure::exception) throw std::runtime_error("boom");
        if (fail == Failure::outOfMemory) throw std::bad_alloc();
        return f();
    }

    StageWork work() {
        StageWork w;
        w.ipconfig = [this](NetworkDiagnostics& net) {
            piece("ipconfig", [&] {
                net.IPConfigRaw =
                    "Ethernet adapter Ethernet:\r\n\r\n"
                    "   Default Gateway . . . . . . . . . : 203.0.113.1\r\n";
                net.IPConfigLines = {"Ethernet adapter Ethernet:", "",
                                     "   Default Gateway . . . . . . . . . : 203.0.113.1", ""};
                net.DefaultGateway = "203.0.113.1";
                return 0;
            });
        };
        w.registryDNS = [this] {
            return piece("registry", [] {
                RegistryDNS r;
                r.Interface = "{if-1}";
                r.NameServer = {"10.0.0.1"};
                return std::vector<RegistryDNS>{r};
            });
        };
        w.ping = [this](const std::string& target) {
            return piece("ping " + target, [&] {
                CommandResult r;
                r.Command = "ping -n 3 " + target;
                r.Success = true;
                r.Stdout = "Reply from " + target + "\r\n";
                return r;
            });
        };
        auto answer = [](const std::string& fqdn, const std::string& server,
                         std::vector<std::string> ips) {
            DNSTestResult r;
            r.FQDN = fqdn;
            r.Server = server;
            r.Resolver = server == "system" ? "system_default" : server;
            r.Success = true;
            r.IPs = std::move(ips);
            return r;
        };
        w.systemLookup = [this, answer](const std::string& fqdn) {
            return piece("system " + fqdn, [&] { return answer(fqdn, "system", {"127.0.0.1"}); });
        };
        w.loopbackLookup = [this, answer](const std::string& fqdn) {
            return piece("loopback " + fqdn,
                         [&] { return answer(fqdn, "127.0.0.1", {"127.0.0.1"}); });
        };
        w.upstreamLookup = [this, answer](const std::string& fqdn, const std::string& server) {
            return piece("upstream " + fqdn, [&] { return answer(fqdn, server, {"127.0.0.1"}); });
        };
        w.lookup = [this, answer](const std::string& fqdn) {
            return piece("lookup " + fqdn, [&] {
                return answer(fqdn, "system", {"127.0.0.1", "::1"});
            });
        };
        w.agentRunning = [this](const std::string&) {
            return piece("running", [] { return true; });
        };
        w.agentVersion = [this](const std::string&) {
            return piece("version", [] { return std::string("4.2.1"); });
        };
        w.artifacts = [this](const std::string& dir) {
            return piece("artifacts", [&] {
                AgentArtifacts a;
                a.InstallPath = dir;
                a.AllPresent = true;
                a.ConfigJSON = "{}";
                return a;
            });
        };
        w.tlsProbe = [this](const std::string& address, const std::string& name, int64_t port) {
            return piece("probe " + address + " " + name, [&] {
                TLSConnectivity t;
                t.Address = address;
                t.ServerName = name;
                t.Port = port;
                t.Success = true;
                return t;
            });
        };
        w.netstat = [this](const std::string& proto) {
            return piece("netstat " + proto, [&] {
                CommandResult r;
                r.Success = true;
                r.Stdout = proto == "tcp"
                               ? "  TCP    127.0.0.1:53     0.0.0.0:0    LISTENING    4242\r\n"
                               : "  UDP    127.0.0.1:53     *:*                       4242\r\n";
                return r;
            });
        };
        w.taskList = [this] {
            return piece("tasklist", [] {
                CommandResult r;
                r.Success = true;
                r.Stdout = "\"quellbox.exe\",\"4242\",\"Services\",\"0\",\"9,000 K\"\r\n";
                return r;
            });
        };
        w.winHTTPProxy = [this] {
            return piece("winhttp", [] { return ProxyWinHTTP{kWinHTTPSource, "direct"}; });
        };
        w.winINETProxy = [this] {
            return piece("wininet", [] {
                ProxyWinINET p;
                p.Source = kWinINETSource;
                p.RawOutput = "ProxyEnable    REG_DWORD    0x0\r\n";
                return p;
            });
        };
        w.proxyEnv = [this] {
            return piece("env", [] { return ProxyEnv{"http://proxy.test:8080", "", ""}; });
        };
        w.hostsFile = [this] {
            return piece("hosts", [] {
                HostsFileInfo h;
                h.Path = "hosts";
                h.SizeBytes = 20;
                h.EntriesPreview = {"127.0.0.1 localhost"};
                return h;
            });
        };
        return w;
    }

    Diagnostics run(bool verbose = true) {
        Options opts;
        opts.canary = "canary.test";
        opts.internetHost = "127.0.0.1";
        opts.apiHosts = "api1.test,api2.test,api3.test";
        opts.resolverTargets = "127.0.0.2=dns1.test,127.0.0.3=dns2.test";
        opts.agentProcess = "quellbox.exe";
        opts.agentDir = "agent-dir";
        Diagnostics diag;
        diag.Version = "1.05";
        LineLogBuf buf(log);
        std::ostream out(&buf);
        runStages(diag, opts, verbose, out, work());
        return diag;
    }
};

const std::vector<std::string> kStageLines = {
    "Collecting network configuration (ipconfig)...",
    "Reading registry DNS settings...",
    "Pinging default gateway...",
    "Pinging internet host...",
    "Testing DNS lookups...",
    "Checking agent process...",
    "Validating agent artifacts on disk and event logs...",
    "Testing API DNS + TLS connectivity...",
    "Testing resolver TLS connectivity...",
    "Inspecting loopback :53 listeners...",
    "Checking system proxy (WinHTTP/WinINET/env)...",
    "Snapshotting hosts file...",
};

TEST(RunStages, FillsTheRecordInTheStagesOrder) {
    Harness h;
    // The first of each list is the slowest, so the pieces end in reverse.
    h.delay["lookup api1.test"] = 300ms;
    h.delay["lookup api2.test"] = 150ms;
    h.delay["probe 127.0.0.1 api3.test"] = 200ms;
    h.delay["probe 127.0.0.2 dns1.test"] = 200ms;
    Diagnostics d = h.run();

    ASSERT_EQ(d.APIs.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        std::string host = "api" + std::to_string(i + 1) + ".test";
        EXPECT_EQ(d.APIs[i].Host, host);
        ASSERT_EQ(d.APIs[i].TLS.size(), 2u);
        EXPECT_EQ(d.APIs[i].TLS[0].Address, "127.0.0.1");
        EXPECT_EQ(d.APIs[i].TLS[1].Address, "::1");
        EXPECT_EQ(d.APIs[i].TLS[0].ServerName, host);
    }
    ASSERT_EQ(d.Resolvers.size(), 2u);
    EXPECT_EQ(d.Resolvers[0].ServerName, "dns1.test");
    EXPECT_EQ(d.Resolvers[1].ServerName, "dns2.test");
    EXPECT_EQ(d.Network.DefaultGateway, "203.0.113.1");
    EXPECT_EQ(d.Network.GatewayPing.Command, "ping -n 3 203.0.113.1");
    EXPECT_EQ(d.Network.InternetPing.Command, "ping -n 3 127.0.0.1");
    EXPECT_EQ(d.DNS.UpstreamLookup.Server, "127.0.0.2");
    ASSERT_EQ(d.Network.Loopback53.size(), 2u);
    EXPECT_EQ(d.Network.Loopback53[0].Proto, "TCP");
    EXPECT_TRUE(d.Network.Loopback53[1].IsAgentWorker);
    EXPECT_EQ(d.Agent.Config.UpstreamResolvers,
              (std::vector<std::string>{"127.0.0.2", "127.0.0.3"}));
    EXPECT_EQ(d.Artifacts.CollectorVersion, "1.05");
    EXPECT_EQ(h.log.lines(), kStageLines);
}

TEST(RunStages, WhatNeedsAnotherResultWaitsForIt) {
    Harness h;
    h.defaultDelay = 40ms;
    h.delay["loopback canary.test"] = 250ms;
    h.delay["ipconfig"] = 150ms;
    h.delay["lookup api2.test"] = 200ms;
    h.run();
    // The second canary lookup is a separate, later query.
    long canary = h.log.at("start:lookup canary.test");
    ASSERT_GE(canary, 0);
    for (const char* before :
         {"end:system canary.test", "end:loopback canary.test", "end:upstream canary.test"})
        EXPECT_LT(h.log.at(before), canary) << before;
    EXPECT_LT(h.log.at("end:ipconfig"), h.log.at("start:ping 203.0.113.1"));
    for (const char* ip : {"127.0.0.1", "::1"}) {
        std::string probe = std::string("start:probe ") + ip + " api2.test";
        EXPECT_LT(h.log.at("end:lookup api2.test"), h.log.at(probe)) << probe;
    }
    // The independent pieces did overlap, within the bound.
    EXPECT_GE(h.mostAtOnce.load(), 2);
    EXPECT_LE(h.mostAtOnce.load(), static_cast<int>(kParallelWork));
}

// Each line comes when the run reaches its stage, before it waits for it:
// with one piece slow, its stage's line comes before the piece ends and the
// next stage's line after.
TEST(RunStages, ProgressLineComesBeforeTheWaitForItsStage) {
    struct Case {
        std::string slowPiece;
        std::string line;
    };
    const Case cases[] = {
        {"ipconfig", kStageLines[0]},
        {"registry", kStageLines[1]},
        {"ping 203.0.113.1", kStageLines[2]},
        {"ping 127.0.0.1", kStageLines[3]},
        {"lookup canary.test", kStageLines[4]},
        {"version", kStageLines[5]},
        {"artifacts", kStageLines[6]},
        {"probe ::1 api3.test", kStageLines[7]},
        {"probe 127.0.0.3 dns2.test", kStageLines[8]},
        {"netstat udp", kStageLines[9]},
        {"wininet", kStageLines[10]},
        {"hosts", kStageLines[11]},
    };
    for (const auto& c : cases) {
        Harness h;
        h.delay[c.slowPiece] = 300ms;
        h.run();
        EXPECT_EQ(h.log.lines(), kStageLines) << c.slowPiece;
        long end = h.log.at("end:" + c.slowPiece);
        EXPECT_LT(h.log.at("line:" + c.line), end) << c.slowPiece;
        auto next = std::find(kStageLines.begin(), kStageLines.end(), c.line) + 1;
        if (next != kStageLines.end()) {
            EXPECT_GT(h.log.at("line:" + *next), end) << c.slowPiece;
        }
    }
}

TEST(RunStages, SilentModePrintsNothing) {
    Harness h;
    h.run(false);
    EXPECT_TRUE(h.log.lines().empty());
}

// A piece that throws leaves its failure in its own place; the rest of the
// record is what a run without the failure gives.
TEST(RunStages, APieceThatThrowsLeavesItsErrorAndTheRest) {
    const std::string boom = "unexpected failure: boom";
    const std::string oom = "unexpected failure: out of memory";
    struct Case {
        std::string piece;
        Failure failure;
        std::function<void(const Diagnostics&)> check;
        std::function<void(Diagnostics&, const Diagnostics&)> restore;
    };
    const Case cases[] = {
        {"ipconfig", Failure::exception,
         [&](const Diagnostics& d) {
             EXPECT_EQ(d.Network.IPConfigRaw, "error: " + boom);
             EXPECT_TRUE(d.Network.IPConfigLines.empty());
             EXPECT_EQ(d.Network.DefaultGateway, "");
             EXPECT_EQ(d.Network.GatewayPing.Error, gatewayPingPlaceholder().Error);
         },
         [](Diagnostics& d, const Diagnostics& base) {
             d.Network.IPConfigRaw = base.Network.IPConfigRaw;
             d.Network.IPConfigLines = base.Network.IPConfigLines;
             d.Network.DefaultGateway = base.Network.DefaultGateway;
             d.Network.GatewayPing = base.Network.GatewayPing;
         }},
        {"registry", Failure::outOfMemory,
         [&](const Diagnostics& d) {
             ASSERT_EQ(d.Network.RegistryDNS.size(), 1u);
             EXPECT_EQ(d.Network.RegistryDNS[0].ParseError, oom);
         },
         [](Diagnostics& d, const Diagnostics& base) {
             d.Network.RegistryDNS = base.Network.RegistryDNS;
         }},
        {"ping 203.0.113.1", Failure::exception,
         [&](const Diagnostics& d) {
             EXPECT_EQ(d.Network.GatewayPing.Command, "ping -n 3 203.0.113.1");
             EXPECT_EQ(d.Network.GatewayPing.ExitCode, -1);
             EXPECT_FALSE(d.Network.GatewayPing.Success);
             EXPECT_EQ(d.Network.GatewayPing.Error, boom);
         },
         [](Diagnostics& d, const Diagnostics& base) {
             d.Network.GatewayPing = base.Network.GatewayPing;
         }},
        {"system canary.test", Failure::outOfMemory,
         [&](const Diagnostics& d) {
             EXPECT_EQ(d.DNS.SystemLookup.Error, oom);
             EXPECT_EQ(d.DNS.SystemLookup.Server, "system");
             EXPECT_FALSE(d.DNS.SystemLookup.Success);
         },
         [](Diagnostics& d, const Diagnostics& base) {
             d.DNS.SystemLookup = base.DNS.SystemLookup;
         }},
        {"lookup canary.test", Failure::exception,
         [&](const Diagnostics& d) { EXPECT_EQ(d.DNS.CanaryLookup.Error, boom); },
         [](Diagnostics& d, const Diagnostics& base) {
             d.DNS.CanaryLookup = base.DNS.CanaryLookup;
         }},
        {"version", Failure::exception,
         [&](const Diagnostics& d) { EXPECT_EQ(d.Agent.Version, "error: " + boom); },
         [](Diagnostics& d, const Diagnostics& base) { d.Agent.Version = base.Agent.Version; }},
        {"artifacts", Failure::outOfMemory,
         [&](const Diagnostics& d) {
             EXPECT_EQ(d.Artifacts.InstallPath, "agent-dir");
             ASSERT_EQ(d.Artifacts.Required.size(), 6u);
             for (const auto& f : d.Artifacts.Required) EXPECT_EQ(f.Error, oom);
             EXPECT_EQ(d.Artifacts.ConfigJSON, "error: " + oom);
             EXPECT_EQ(d.Artifacts.CollectorVersion, "1.05");
         },
         [](Diagnostics& d, const Diagnostics& base) { d.Artifacts = base.Artifacts; }},
        {"lookup api2.test", Failure::exception,
         [&](const Diagnostics& d) {
             ASSERT_EQ(d.APIs.size(), 3u);
             EXPECT_EQ(d.APIs[1].Host, "api2.test");
             EXPECT_EQ(d.APIs[1].LookupError, boom);
             EXPECT_TRUE(d.APIs[1].TLS.empty());
         },
         [](Diagnostics& d, const Diagnostics& base) { d.APIs[1] = base.APIs[1]; }},
        {"probe ::1 api1.test", Failure::outOfMemory,
         [&](const Diagnostics& d) {
             ASSERT_EQ(d.APIs[0].TLS.size(), 2u);
             EXPECT_EQ(d.APIs[0].TLS[1].Address, "::1");
             EXPECT_EQ(d.APIs[0].TLS[1].ServerName, "api1.test");
             EXPECT_EQ(d.APIs[0].TLS[1].Port, 443);
             EXPECT_EQ(d.APIs[0].TLS[1].Error, oom);
         },
         [](Diagnostics& d, const Diagnostics& base) { d.APIs[0].TLS[1] = base.APIs[0].TLS[1]; }},
        {"probe 127.0.0.2 dns1.test", Failure::exception,
         [&](const Diagnostics& d) {
             ASSERT_EQ(d.Resolvers.size(), 2u);
             EXPECT_EQ(d.Resolvers[0].Error, boom);
             EXPECT_EQ(d.Resolvers[0].Address, "127.0.0.2");
         },
         [](Diagnostics& d, const Diagnostics& base) { d.Resolvers[0] = base.Resolvers[0]; }},
        {"netstat tcp", Failure::exception,
         [&](const Diagnostics& d) {
             ASSERT_EQ(d.Network.Loopback53.size(), 1u);
             EXPECT_EQ(d.Network.Loopback53[0].Proto, "UDP");
         },
         [](Diagnostics& d, const Diagnostics& base) {
             d.Network.Loopback53 = base.Network.Loopback53;
         }},
        {"winhttp", Failure::exception,
         [&](const Diagnostics& d) {
             EXPECT_EQ(d.Proxy.WinHTTP.Proxy, "error: " + boom);
             EXPECT_EQ(d.Proxy.WinHTTP.Source, kWinHTTPSource);
         },
         [](Diagnostics& d, const Diagnostics& base) { d.Proxy.WinHTTP = base.Proxy.WinHTTP; }},
        {"hosts", Failure::outOfMemory,
         [&](const Diagnostics& d) {
             EXPECT_EQ(d.HostsFile.Path, hostsFilePath());
             EXPECT_EQ(d.HostsFile.EntriesPreview, std::vector<std::string>{"error: " + oom});
         },
         [](Diagnostics& d, const Diagnostics& base) { d.HostsFile = base.HostsFile; }},
    };
    Harness baseline;
    const Diagnostics base = baseline.run();
    const std::string baseYAML = renderYAML(base);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.piece);
        Harness h;
        h.failure[c.piece] = c.failure;
        Diagnostics d = h.run();
        auto lines = kStageLines;
        // Without a gateway there is no gateway ping, so no line for it.
        if (d.Network.DefaultGateway.empty()) lines.erase(lines.begin() + 2);
        EXPECT_EQ(h.log.lines(), lines);
        c.check(d);
        c.restore(d, base);
        EXPECT_EQ(renderYAML(d), baseYAML);
    }
}

}  // namespace
}  // namespace velkaro
