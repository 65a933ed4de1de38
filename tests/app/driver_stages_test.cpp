// The stages run side by side: stand-in pieces record when they start and
// end, so the tests see what overlapped, what waited for what, when each
// progress line came, and what a piece that throws leaves in the record.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <ostream>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

#include "app/driver.h"
#include "host/platform.h"
#include "host/proxy.h"
#include "netconfig/netconfig.h"
#include "report/summary.h"
#include "report/yaml_writer.h"
#include "test_support.h"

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

/// Stand-ins for every piece; each can be made slow, made to throw, or made
/// to hang until released. The pieces own what they use: one still running
/// after a run has stopped waiting for it touches nothing that is gone.
struct HarnessState : std::enable_shared_from_this<HarnessState> {
    EventLog log;
    std::map<std::string, std::chrono::milliseconds> delay;
    std::map<std::string, Failure> failure;
    std::set<std::string> hang;
    /// Done at the start of the named piece.
    std::map<std::string, std::function<void()>> atStart;
    std::chrono::milliseconds defaultDelay{0};
    std::atomic<int> running{0};
    std::atomic<int> mostAtOnce{0};

    /// Lets every hanging piece go on.
    void release() {
        std::lock_guard<std::mutex> lock(hangMutex_);
        released_ = true;
        hangCv_.notify_all();
    }

    template <class F>
    auto piece(const std::string& name, F f) {
        log.add("start:" + name);
        if (auto it = atStart.find(name); it != atStart.end()) it->second();
        int now = ++running;
        int seen = mostAtOnce.load();
        while (now > seen && !mostAtOnce.compare_exchange_weak(seen, now)) {
        }
        auto d = delay.count(name) ? delay[name] : defaultDelay;
        std::this_thread::sleep_for(d);
        if (hang.count(name)) {
            std::unique_lock<std::mutex> lock(hangMutex_);
            hangCv_.wait(lock, [this] { return released_; });
        }
        --running;
        log.add("end:" + name);
        auto fail = failure.count(name) ? failure[name] : Failure::none;
        if (fail == Failure::exception) throw std::runtime_error("boom");
        if (fail == Failure::outOfMemory) throw std::bad_alloc();
        return f();
    }

    StageWork work() {
        StageWork w;
        w.ipconfig = [self = shared_from_this()](NetworkDiagnostics& net) {
            self->piece("ipconfig", [&] {
                net.IPConfigRaw =
                    "Ethernet adapter Ethernet:\r\n\r\n"
                    "   Default Gateway . . . . . . . . . : 203.0.113.1\r\n";
                net.IPConfigLines = {"Ethernet adapter Ethernet:", "",
                                     "   Default Gateway . . . . . . . . . : 203.0.113.1", ""};
                net.DefaultGateway = "203.0.113.1";
                return 0;
            });
        };
        w.registryDNS = [self = shared_from_this()] {
            return self->piece("registry", [] {
                RegistryDNS r;
                r.Interface = "{if-1}";
                r.NameServer = {"10.0.0.1"};
                return std::vector<RegistryDNS>{r};
            });
        };
        w.ping = [self = shared_from_this()](const std::string& target) {
            return self->piece("ping " + target, [&] {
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
        w.systemLookup = [self = shared_from_this(), answer](const std::string& fqdn) {
            return self->piece("system " + fqdn,
                               [&] { return answer(fqdn, "system", {"127.0.0.1"}); });
        };
        w.loopbackLookup = [self = shared_from_this(), answer](const std::string& fqdn) {
            return self->piece("loopback " + fqdn,
                               [&] { return answer(fqdn, "127.0.0.1", {"127.0.0.1"}); });
        };
        w.upstreamLookup = [self = shared_from_this(), answer](const std::string& fqdn,
                                                               const std::string& server) {
            return self->piece("upstream " + fqdn,
                               [&] { return answer(fqdn, server, {"127.0.0.1"}); });
        };
        w.lookup = [self = shared_from_this(), answer](const std::string& fqdn) {
            return self->piece("lookup " + fqdn, [&] {
                return answer(fqdn, "system", {"127.0.0.1", "::1"});
            });
        };
        w.agentRunning = [self = shared_from_this()](const std::string&) {
            return self->piece("running", [] { return true; });
        };
        w.agentVersion = [self = shared_from_this()](const std::string&, const std::string&) {
            return self->piece("version", [] { return std::string("4.2.1"); });
        };
        w.artifacts = [self = shared_from_this()](const std::string& dir) {
            return self->piece("artifacts", [&] {
                AgentArtifacts a;
                a.InstallPath = dir;
                a.AllPresent = true;
                a.ConfigJSON = "{}";
                return a;
            });
        };
        w.tlsProbe = [self = shared_from_this()](const std::string& address,
                                                 const std::string& name, int64_t port) {
            return self->piece("probe " + address + " " + name, [&] {
                TLSConnectivity t;
                t.Address = address;
                t.ServerName = name;
                t.Port = port;
                t.Success = true;
                return t;
            });
        };
        w.netstat = [self = shared_from_this()](const std::string& proto) {
            return self->piece("netstat " + proto, [&] {
                CommandResult r;
                r.Success = true;
                r.Stdout = proto == "tcp"
                               ? "  TCP    127.0.0.1:53     0.0.0.0:0    LISTENING    4242\r\n"
                               : "  UDP    127.0.0.1:53     *:*                       4242\r\n";
                return r;
            });
        };
        w.taskList = [self = shared_from_this()] {
            return self->piece("tasklist", [] {
                CommandResult r;
                r.Success = true;
                r.Stdout = "\"quellbox.exe\",\"4242\",\"Services\",\"0\",\"9,000 K\"\r\n";
                return r;
            });
        };
        w.winHTTPProxy = [self = shared_from_this()] {
            return self->piece("winhttp", [] { return ProxyWinHTTP{kWinHTTPSource, "direct"}; });
        };
        w.winINETProxy = [self = shared_from_this()] {
            return self->piece("wininet", [] {
                ProxyWinINET p;
                p.Source = kWinINETSource;
                p.RawOutput = "ProxyEnable    REG_DWORD    0x0\r\n";
                return p;
            });
        };
        w.proxyEnv = [self = shared_from_this()] {
            return self->piece("env", [] { return ProxyEnv{"http://proxy.test:8080", "", ""}; });
        };
        w.hostsFile = [self = shared_from_this()] {
            return self->piece("hosts", [] {
                HostsFileInfo h;
                h.Path = "hosts";
                h.SizeBytes = 20;
                h.EntriesPreview = {"127.0.0.1 localhost"};
                return h;
            });
        };
        return w;
    }

  private:
    std::mutex hangMutex_;
    std::condition_variable hangCv_;
    bool released_ = false;
};

/// One test's harness: its hanging pieces are released when the test ends.
class Harness {
  public:
    Harness()
        : state_(std::make_shared<HarnessState>()),
          log(state_->log),
          delay(state_->delay),
          failure(state_->failure),
          hang(state_->hang),
          atStart(state_->atStart),
          defaultDelay(state_->defaultDelay),
          mostAtOnce(state_->mostAtOnce) {}
    Harness(const Harness&) = delete;
    Harness& operator=(const Harness&) = delete;
    ~Harness() { state_->release(); }

  private:
    std::shared_ptr<HarnessState> state_;

  public:
    EventLog& log;
    std::map<std::string, std::chrono::milliseconds>& delay;
    std::map<std::string, Failure>& failure;
    std::set<std::string>& hang;
    std::map<std::string, std::function<void()>>& atStart;
    std::chrono::milliseconds& defaultDelay;
    std::atomic<int>& mostAtOnce;

    StageWork work() { return state_->work(); }

    static Options options() {
        Options opts;
        opts.canary = "canary.test";
        opts.internetHost = "127.0.0.1";
        opts.apiHosts = "api1.test,api2.test,api3.test";
        opts.resolverTargets = "127.0.0.2=dns1.test,127.0.0.3=dns2.test";
        opts.agentProcess = "quellbox.exe";
        opts.agentDir = "agent-dir";
        return opts;
    }

    Diagnostics run(bool verbose = true) {
        Diagnostics diag;
        diag.Version = "1.05";
        LineLogBuf buf(log);
        std::ostream out(&buf);
        EXPECT_TRUE(runStages(diag, options(), verbose, out, work()));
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
        // Nothing read, nothing listed: no entry reads as captured values.
        {"registry", Failure::outOfMemory,
         [&](const Diagnostics& d) { EXPECT_TRUE(d.Network.RegistryDNS.empty()); },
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
             EXPECT_TRUE(d.Artifacts.Missing.empty());
             EXPECT_FALSE(d.Artifacts.AllPresent);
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

TEST(RunDeadline, TheRunsLimitAndItsText) {
    EXPECT_EQ(RunSettings{}.timeLimit, std::chrono::seconds(150));
    EXPECT_EQ(unfinishedText(kRunTimeLimit), "did not finish within 150 s");
    EXPECT_EQ(unfinishedText(1500ms), "did not finish within 1500 ms");
}

constexpr auto kShortLimit = 1500ms;
const std::string kUnfinished = "did not finish within 1500 ms";

// A piece that never returns: at the deadline its part of the record says so,
// what waited for it says so too, and the rest of the record is what a run
// without it gives.
TEST(RunStages, APieceThatNeverReturnsIsLeftAtTheDeadline) {
    const std::string& text = kUnfinished;
    struct Case {
        std::string piece;
        std::function<void(const Diagnostics&)> check;
        std::function<void(Diagnostics&, const Diagnostics&)> restore;
    };
    const Case cases[] = {
        {"ipconfig",
         [&](const Diagnostics& d) {
             EXPECT_EQ(d.Network.IPConfigRaw, "error: " + text);
             EXPECT_EQ(d.Network.GatewayPing.Error, gatewayPingPlaceholder().Error);
         },
         [](Diagnostics& d, const Diagnostics& base) {
             d.Network.IPConfigRaw = base.Network.IPConfigRaw;
             d.Network.IPConfigLines = base.Network.IPConfigLines;
             d.Network.DefaultGateway = base.Network.DefaultGateway;
             d.Network.GatewayPing = base.Network.GatewayPing;
         }},
        {"registry", [&](const Diagnostics& d) { EXPECT_TRUE(d.Network.RegistryDNS.empty()); },
         [](Diagnostics& d, const Diagnostics& base) {
             d.Network.RegistryDNS = base.Network.RegistryDNS;
         }},
        {"ping 203.0.113.1",
         [&](const Diagnostics& d) {
             EXPECT_EQ(d.Network.GatewayPing.Error, text);
             EXPECT_FALSE(d.Network.GatewayPing.Success);
         },
         [](Diagnostics& d, const Diagnostics& base) {
             d.Network.GatewayPing = base.Network.GatewayPing;
         }},
        // The second canary lookup is never queued: one of its inputs never ended.
        {"loopback canary.test",
         [&](const Diagnostics& d) {
             EXPECT_EQ(d.DNS.LoopbackLookup.Error, text);
             EXPECT_EQ(d.DNS.LoopbackLookup.Server, "127.0.0.1");
             EXPECT_EQ(d.DNS.CanaryLookup.Error, text);
         },
         [](Diagnostics& d, const Diagnostics& base) {
             d.DNS.LoopbackLookup = base.DNS.LoopbackLookup;
             d.DNS.CanaryLookup = base.DNS.CanaryLookup;
         }},
        {"running",
         [&](const Diagnostics& d) {
             EXPECT_FALSE(d.Agent.ProcessRunning);
             EXPECT_EQ(d.Agent.Version, "error: " + text);
         },
         [](Diagnostics& d, const Diagnostics& base) { d.Agent = base.Agent; }},
        {"artifacts",
         [&](const Diagnostics& d) {
             ASSERT_EQ(d.Artifacts.Required.size(), 6u);
             for (const auto& f : d.Artifacts.Required) EXPECT_EQ(f.Error, text);
             EXPECT_FALSE(d.Artifacts.AllPresent);
             EXPECT_EQ(d.Artifacts.AgentConfigJSON, "error: " + text);
         },
         [](Diagnostics& d, const Diagnostics& base) { d.Artifacts = base.Artifacts; }},
        {"probe ::1 api3.test",
         [&](const Diagnostics& d) {
             ASSERT_EQ(d.APIs.size(), 3u);
             ASSERT_EQ(d.APIs[2].TLS.size(), 2u);
             EXPECT_EQ(d.APIs[2].TLS[1].Error, text);
             EXPECT_EQ(d.APIs[2].TLS[1].Address, "::1");
         },
         [](Diagnostics& d, const Diagnostics& base) { d.APIs[2].TLS[1] = base.APIs[2].TLS[1]; }},
        {"probe 127.0.0.3 dns2.test",
         [&](const Diagnostics& d) {
             ASSERT_EQ(d.Resolvers.size(), 2u);
             EXPECT_EQ(d.Resolvers[1].Error, text);
         },
         [](Diagnostics& d, const Diagnostics& base) { d.Resolvers[1] = base.Resolvers[1]; }},
        {"wininet",
         [&](const Diagnostics& d) { EXPECT_EQ(d.Proxy.WinINET.RawOutput, "error: " + text); },
         [](Diagnostics& d, const Diagnostics& base) { d.Proxy.WinINET = base.Proxy.WinINET; }},
        {"hosts",
         [&](const Diagnostics& d) {
             EXPECT_EQ(d.HostsFile.EntriesPreview, std::vector<std::string>{"error: " + text});
         },
         [](Diagnostics& d, const Diagnostics& base) { d.HostsFile = base.HostsFile; }},
    };
    Harness baseline;
    const std::string baseYAML = renderYAML(baseline.run());
    const Diagnostics base = baseline.run();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.piece);
        Harness h;
        h.hang = {c.piece};
        Diagnostics d;
        d.Version = "1.05";
        LineLogBuf buf(h.log);
        std::ostream out(&buf);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(
            runStages(d, Harness::options(), true, out, h.work(), RunDeadline::after(kShortLimit)));
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_GE(took, kShortLimit);
        EXPECT_LT(took, kShortLimit + 3s);
        auto lines = kStageLines;
        if (d.Network.DefaultGateway.empty()) lines.erase(lines.begin() + 2);
        EXPECT_EQ(h.log.lines(), lines);
        c.check(d);
        c.restore(d, base);
        EXPECT_EQ(renderYAML(d), baseYAML);
    }
}

/// An output stream that fails at the start of line `failAt` (counted from 0).
class FailingLineBuf : public std::streambuf {
  public:
    explicit FailingLineBuf(int failAt) : failAt_(failAt) {}

  protected:
    int overflow(int c) override {
        if (lines_ == failAt_) throw std::runtime_error("console gone");
        if (c == '\n') ++lines_;
        return c;
    }

  private:
    int failAt_;
    int lines_ = 0;
};

// The run itself fails while it fills the record (here a progress line that
// cannot be written): every section not yet filled carries the failure, and
// none reads as healthy.
TEST(RunStages, ARunThatFailsLeavesNoUnfilledSectionReadingHealthy) {
    const std::string kRunning = "Quellbox process running";
    const std::string kGateway = "Gateway reachable";
    const std::string kInternet = "Internet reachable";
    const std::string kCanary = "Canary lookup successful";
    const std::string kRegistry = "Captured registry DNS (current vs DHCP)";
    const std::string kListener = "Loopback DNS listener detected on :53";
    const std::string kResolver = "Resolver TLS succeeded to 127.0.0.2";
    const std::string kProxy = "Proxy detected: Env vars: http_proxy";
    const std::string kFiles = "Agent files present (config/log/certificate)";
    // The positive each section gives in the harness's run, by the line that
    // starts it; sections without one give the empty text.
    const std::vector<std::string> positiveOfLine = {
        "",     kRegistry, kGateway,  kInternet, kCanary, kRunning,
        kFiles, "",        kResolver, kListener, kProxy,  "",
    };
    ASSERT_EQ(positiveOfLine.size(), kStageLines.size());
    const std::string failure = "unexpected failure: console gone";
    for (int failAt = 0; failAt < static_cast<int>(kStageLines.size()); ++failAt) {
        SCOPED_TRACE(kStageLines[failAt]);
        Harness h;
        Diagnostics d;
        d.Version = "1.05";
        FailingLineBuf buf(failAt);
        std::ostream out(&buf);
        out.exceptions(std::ios::badbit);
        EXPECT_FALSE(runStages(d, Harness::options(), true, out, h.work()));
        const Summary s = collectSummary(d);
        for (int line = 0; line < static_cast<int>(positiveOfLine.size()); ++line) {
            const std::string& positive = positiveOfLine[line];
            if (positive.empty()) continue;
            const bool present =
                std::find(s.Positives.begin(), s.Positives.end(), positive) != s.Positives.end();
            // The gateway is known only once ipconfig's section is filled.
            const bool filled = line < failAt && !(line == 2 && failAt == 0);
            EXPECT_EQ(present, filled) << positive;
        }
        EXPECT_FALSE(std::find(s.Positives.begin(), s.Positives.end(),
                               "No proxy detected (WinHTTP/WinINET/env)") != s.Positives.end());
        // Where a section has a text of its own, the failure is in it.
        EXPECT_EQ(d.HostsFile.EntriesPreview, std::vector<std::string>{"error: " + failure});
        if (failAt <= 10) {
            EXPECT_EQ(d.Proxy.WinHTTP.Proxy, "error: " + failure);
            EXPECT_EQ(d.Proxy.WinINET.RawOutput, "error: " + failure);
        }
        if (failAt <= 8) {
            ASSERT_EQ(d.Resolvers.size(), 2u);
            EXPECT_EQ(d.Resolvers[0].Error, failure);
            EXPECT_EQ(d.Resolvers[1].ServerName, "dns2.test");
        }
        if (failAt <= 7) {
            ASSERT_EQ(d.APIs.size(), 3u);
            for (const auto& api : d.APIs) EXPECT_EQ(api.LookupError, failure);
        }
        if (failAt <= 6) {
            EXPECT_FALSE(d.Artifacts.AllPresent);
            EXPECT_EQ(d.Artifacts.ConfigJSON, "error: " + failure);
            EXPECT_EQ(d.Artifacts.CollectorVersion, "1.05");
        }
        if (failAt <= 5) {
            EXPECT_EQ(d.Agent.Version, "error: " + failure);
            EXPECT_EQ(d.Agent.Config.UpstreamResolvers,
                      (std::vector<std::string>{"127.0.0.2", "127.0.0.3"}));
        }
        if (failAt <= 4) {
            EXPECT_EQ(d.DNS.SystemLookup.Error, failure);
            EXPECT_EQ(d.DNS.CanaryLookup.Error, failure);
            EXPECT_EQ(d.DNS.UpstreamLookup.Server, "127.0.0.2");
        }
        if (failAt <= 3) {
            EXPECT_EQ(d.Network.InternetPing.Error, failure);
        }
        if (failAt == 0) {
            EXPECT_EQ(d.Network.IPConfigRaw, "error: " + failure);
        }
    }
}

// A table of pieces that fail as a whole: the summary keeps none of the
// positives they would have given.
TEST(RunStages, AStageThatFailsAsAWholeGivesNoPositive) {
    const struct {
        std::string piece;
        std::string positive;
    } cases[] = {
        {"registry", "Captured registry DNS (current vs DHCP)"},
        {"artifacts", "Agent files present (config/log/certificate)"},
        {"running", "Quellbox process running"},
        {"ping 203.0.113.1", "Gateway reachable"},
        {"system canary.test", "Canary lookup successful"},
        {"probe 127.0.0.2 dns1.test", "Resolver TLS succeeded to 127.0.0.2"},
    };
    Harness baseline;
    const Summary base = collectSummary(baseline.run());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.piece);
        EXPECT_NE(std::find(base.Positives.begin(), base.Positives.end(), c.positive),
                  base.Positives.end());
        for (Failure f : {Failure::exception, Failure::outOfMemory}) {
            Harness h;
            h.failure[c.piece] = f;
            const Summary s = collectSummary(h.run(false));
            EXPECT_EQ(std::find(s.Positives.begin(), s.Positives.end(), c.positive),
                      s.Positives.end());
        }
    }
}

// The whole run with a piece that never returns: the report is written at the
// limit, with the piece's part saying so, and the caller learns that work was
// left running.
TEST(RunDiagnostics, APieceThatNeverReturnsLeavesTheReportWrittenAtTheLimit) {
    test::TempDir dir;
    Harness h;
    h.hang = {"artifacts"};
    Options opts = Harness::options();
    opts.out = (dir.path() / "r.yaml").string();
    RunSettings settings;
    settings.timeLimit = kShortLimit;
    settings.work = h.work();
    std::ostringstream out, err;
    const auto start = std::chrono::steady_clock::now();
    RunOutcome outcome = runDiagnostics(opts, true, out, err, settings);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, kShortLimit + 3s);
    EXPECT_EQ(outcome.exitCode, 0) << err.str();
    EXPECT_TRUE(outcome.workLeftRunning);
    EXPECT_EQ(outcome.reportPath, opts.out);
    EXPECT_TRUE(out.str().ends_with("Diagnostics written to " + opts.out + "\n")) << out.str();
    const std::string report = test::readFileBytes(opts.out);
    EXPECT_NE(report.find("    install_path: agent-dir\n"), std::string::npos) << report;
    EXPECT_NE(report.find("error: " + kUnfinished), std::string::npos) << report;
    EXPECT_EQ(report.find("Agent files present"), std::string::npos) << report;
    EXPECT_NE(report.find("hosts_file:"), std::string::npos);
}

// A report that appears at the chosen name while the run goes on (another
// run writing to the same share name) is left byte for byte; this run's
// report gets a time-stamped name beside it, and that is the name reported.
TEST(RunDiagnostics, AReportThatAppearsDuringTheRunIsKept) {
    test::TempDir dir;
    Options opts = Harness::options();
    opts.out = (dir.path() / "r.yaml").string();
    const std::string other = "summary:\r\n    status: ok\r\n\xFF";
    Harness h;
    h.atStart["hosts"] = [&] { test::writeFileBytes(opts.out, other); };
    RunSettings settings;
    settings.work = h.work();
    std::ostringstream out, err;
    RunOutcome outcome = runDiagnostics(opts, true, out, err, settings);
    EXPECT_EQ(outcome.exitCode, 0) << err.str();
    EXPECT_FALSE(outcome.workLeftRunning);
    EXPECT_EQ(test::readFileBytes(opts.out), other);
    ASSERT_NE(outcome.reportPath, opts.out);
    EXPECT_TRUE(std::regex_match(std::filesystem::path(outcome.reportPath).filename().string(),
                                 std::regex(R"(r_\d{8}_\d{6}\.yaml)")))
        << outcome.reportPath;
    EXPECT_EQ(test::readFileBytes(outcome.reportPath).rfind("version: \"1.05\"\n", 0), 0u);
    EXPECT_TRUE(out.str().ends_with("Diagnostics written to " + outcome.reportPath + "\n"))
        << out.str();
}

}  // namespace
}  // namespace velkaro
