#include "app/driver.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <future>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <utility>

#include "app/output_path.h"
#include "host/agent_artifacts.h"
#include "host/agent_status.h"
#include "host/host.h"
#include "host/platform.h"
#include "host/proxy.h"
#include "netconfig/netconfig.h"
#include "probes/dns.h"
#include "probes/listeners.h"
#include "probes/probes.h"
#include "probes/tls.h"
#include "report/summary.h"
#include "report/yaml_writer.h"
#include "util/error_text.h"
#include "util/process.h"
#include "util/sys.h"
#include "util/task_pool.h"
#include "util/text.h"

namespace velkaro {

namespace {

constexpr const char* kReportVersion = VELKARO_VERSION;

/// "YYYY/MM/DD HH:MM:SS " in local time, the prefix of the fatal log line.
std::string logPrefix() {
    auto lt = sys::localTime(std::time(nullptr));
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S ", &lt.tm);
    return buf;
}

/// The text a piece's unexpected failure leaves in the report.
std::string unexpectedFailureText(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::bad_alloc&) {
        return "unexpected failure: out of memory";
    } catch (const std::exception& e) {
        return std::string("unexpected failure: ") + e.what();
    } catch (...) {
        return "unexpected failure";
    }
}

std::string upstreamOf(const std::vector<resolverTarget>& targets) {
    return targets.empty() ? kDefaultUpstream : targets.front().Address;
}

/// What the pieces read, copied once and shared with them: a piece still
/// running after the run has stopped waiting for it touches nothing that is
/// gone.
struct RunInputs {
    Options opts;
    std::vector<resolverTarget> targets;
    std::string upstream;
    std::vector<std::string> apiHosts;
    StageWork work;
};

std::shared_ptr<const RunInputs> settleInputs(const Options& opts, const StageWork& work) {
    auto targets = parseResolverTargets(opts.resolverTargets);
    std::string upstream = upstreamOf(targets);
    return std::make_shared<const RunInputs>(
        RunInputs{opts, std::move(targets), std::move(upstream), parseList(opts.apiHosts), work});
}

/// Takes the pieces' results, each wait bounded by the run's one deadline.
class Taker {
  public:
    explicit Taker(const RunDeadline& deadline)
        : deadline_(deadline.at), unfinished_(unfinishedText(deadline.limit)) {}

    /// The piece's result, or what `fallback` makes of the text of its
    /// failure or of its not having ended by the deadline.
    template <class T, class Fallback>
    T take(Pending<T>& piece, const Fallback& fallback) const {
        if (!piece.waitUntil(deadline_)) return fallback(unfinished_);
        try {
            return piece.get();
        } catch (...) {
            return fallback(unexpectedFailureText(std::current_exception()));
        }
    }

  private:
    std::chrono::steady_clock::time_point deadline_;
    std::string unfinished_;
};

struct IPConfigReading {
    NetworkDiagnostics net;
    std::optional<Pending<CommandResult>> gatewayPing;
};

struct APIHostWork {
    APIReachability rec;
    std::vector<Pending<TLSConnectivity>> probes;  // one per address, in order
};

/// The pieces of work in flight, until each is taken into the record.
struct Pieces {
    std::optional<Pending<IPConfigReading>> ipconfig;
    std::optional<Pending<CommandResult>> gatewayPing;  // only when a gateway was found
    std::optional<Pending<std::vector<RegistryDNS>>> registryDNS;
    std::optional<Pending<CommandResult>> internetPing;
    std::optional<Pending<DNSTestResult>> systemLookup, loopbackLookup, upstreamLookup,
        canaryLookup;
    std::optional<Pending<bool>> agentRunning;
    std::optional<Pending<std::string>> agentVersion;
    std::optional<Pending<AgentArtifacts>> artifacts;
    std::vector<Pending<APIHostWork>> apis;           // one per API host, in order
    std::vector<Pending<TLSConnectivity>> resolvers;  // one per target, in order
    std::optional<Pending<CommandResult>> netstatTCP, netstatUDP, taskList;
    std::optional<Pending<ProxyWinHTTP>> winHTTP;
    std::optional<Pending<ProxyWinINET>> winINET;
    std::optional<Pending<HostsFileInfo>> hostsFile;
};

/// One run's record being filled from its pieces.
struct Run {
    Diagnostics& diag;
    std::shared_ptr<const RunInputs> in;
    TaskQueue queue;
    const Taker& taker;
    Pieces pieces;
};

/// The agent's section before its process and version are known.
AgentStatus agentRecord(const RunInputs& in) {
    AgentStatus agent;
    agent.ProcessName = in.opts.agentProcess;
    agent.Config.ListenAddress = kAgentListenAddress;
    agent.Config.UpstreamResolvers = expectedUpstreamResolvers(in.targets, in.upstream);
    return agent;
}

// ipconfig, and the gateway ping queued from its reading.

void startIPConfig(Run& run) {
    const auto& in = run.in;
    run.pieces.ipconfig = run.queue.submit([in, queue = run.queue] {
        IPConfigReading r;
        in->work.ipconfig(r.net);  // the default gateway too, from the same reading
        if (!r.net.DefaultGateway.empty()) {
            r.gatewayPing = queue.submitFirst(
                [in, gateway = r.net.DefaultGateway] { return in->work.ping(gateway); });
        }
        return r;
    });
}

void takeIPConfig(Run& run) {
    IPConfigReading reading = run.taker.take(*run.pieces.ipconfig, [](const std::string& failure) {
        return IPConfigReading{ipconfigNotRead(failure), std::nullopt};
    });
    run.diag.Network = std::move(reading.net);
    if (!run.diag.Network.DefaultGateway.empty())
        run.pieces.gatewayPing = std::move(reading.gatewayPing);
}

void ipconfigFailed(Diagnostics& diag, const RunInputs&, const std::string& failure) {
    diag.Network = ipconfigNotRead(failure);
}

void startRegistryDNS(Run& run) {
    run.pieces.registryDNS = run.queue.submit([in = run.in] { return in->work.registryDNS(); });
}

void takeRegistryDNS(Run& run) {
    // Nothing was read, so there is nothing to list: an entry holding only
    // the failure would read as captured registry values.
    run.diag.Network.RegistryDNS = run.taker.take(
        *run.pieces.registryDNS, [](const std::string&) { return std::vector<RegistryDNS>{}; });
}

void registryDNSFailed(Diagnostics& diag, const RunInputs&, const std::string&) {
    diag.Network.RegistryDNS.clear();
}

void takeGatewayPing(Run& run) {
    NetworkDiagnostics& net = run.diag.Network;
    if (!run.pieces.gatewayPing) {
        net.GatewayPing = gatewayPingPlaceholder();
        return;
    }
    net.GatewayPing = run.taker.take(*run.pieces.gatewayPing, [&](const std::string& failure) {
        return pingNotRun(net.DefaultGateway, failure);
    });
}

void gatewayPingFailed(Diagnostics& diag, const RunInputs&, const std::string& failure) {
    NetworkDiagnostics& net = diag.Network;
    net.GatewayPing = net.DefaultGateway.empty() ? gatewayPingPlaceholder()
                                                 : pingNotRun(net.DefaultGateway, failure);
}

void startInternetPing(Run& run) {
    run.pieces.internetPing =
        run.queue.submit([in = run.in] { return in->work.ping(in->opts.internetHost); });
}

void takeInternetPing(Run& run) {
    const std::string& host = run.in->opts.internetHost;
    run.diag.Network.InternetHost = host;
    run.diag.Network.InternetPing =
        run.taker.take(*run.pieces.internetPing,
                       [&](const std::string& failure) { return pingNotRun(host, failure); });
}

void internetPingFailed(Diagnostics& diag, const RunInputs& in, const std::string& failure) {
    diag.Network.InternetHost = in.opts.internetHost;
    diag.Network.InternetPing = pingNotRun(in.opts.internetHost, failure);
}

void startDNS(Run& run) {
    const auto& in = run.in;
    Pieces& p = run.pieces;
    p.systemLookup = run.queue.submit([in] { return in->work.systemLookup(in->opts.canary); });
    p.loopbackLookup = run.queue.submit([in] { return in->work.loopbackLookup(in->opts.canary); });
    p.upstreamLookup =
        run.queue.submit([in] { return in->work.upstreamLookup(in->opts.canary, in->upstream); });
    // A separate, later query: after the first and both nslookup runs.
    p.canaryLookup = run.queue.submitAfter(
        {p.systemLookup->ended(), p.loopbackLookup->ended(), p.upstreamLookup->ended()},
        [in] { return in->work.lookup(in->opts.canary); });
}

void takeDNS(Run& run) {
    const std::string& canary = run.in->opts.canary;
    const std::string& upstream = run.in->upstream;
    DNSSummary& dns = run.diag.DNS;
    Pieces& p = run.pieces;
    dns.CanaryFQDN = canary;
    auto system = [&](const std::string& failure) { return systemLookupNotRun(canary, failure); };
    dns.SystemLookup = run.taker.take(*p.systemLookup, system);
    dns.LoopbackLookup = run.taker.take(*p.loopbackLookup, [&](const std::string& failure) {
        return nslookupNotRun(canary, "127.0.0.1", failure);
    });
    dns.UpstreamLookup = run.taker.take(*p.upstreamLookup, [&](const std::string& failure) {
        return nslookupNotRun(canary, upstream, failure);
    });
    dns.CanaryLookup = run.taker.take(*p.canaryLookup, system);
}

void dnsFailed(Diagnostics& diag, const RunInputs& in, const std::string& failure) {
    const std::string& canary = in.opts.canary;
    diag.DNS = DNSSummary{};
    diag.DNS.CanaryFQDN = canary;
    diag.DNS.SystemLookup = systemLookupNotRun(canary, failure);
    diag.DNS.LoopbackLookup = nslookupNotRun(canary, "127.0.0.1", failure);
    diag.DNS.UpstreamLookup = nslookupNotRun(canary, in.upstream, failure);
    diag.DNS.CanaryLookup = systemLookupNotRun(canary, failure);
}

void startAgent(Run& run) {
    const auto& in = run.in;
    run.pieces.agentRunning =
        run.queue.submit([in] { return in->work.agentRunning(in->opts.agentProcess); });
    run.pieces.agentVersion = run.queue.submit(
        [in] { return in->work.agentVersion(in->opts.agentProcess, in->opts.agentDir); });
}

void takeAgent(Run& run) {
    AgentStatus agent = agentRecord(*run.in);
    // The record's one text field carries the stage's failure.
    std::string runningFailure;
    agent.ProcessRunning =
        run.taker.take(*run.pieces.agentRunning, [&](const std::string& failure) {
            runningFailure = failure;
            return false;
        });
    agent.Version = run.taker.take(*run.pieces.agentVersion,
                                   [](const std::string& failure) { return errorText(failure); });
    if (!runningFailure.empty() && !isErrorText(agent.Version))
        agent.Version = errorText(runningFailure);
    run.diag.Agent = std::move(agent);
}

void agentFailed(Diagnostics& diag, const RunInputs& in, const std::string& failure) {
    diag.Agent = agentRecord(in);
    diag.Agent.Version = errorText(failure);
}

void startArtifacts(Run& run) {
    run.pieces.artifacts =
        run.queue.submit([in = run.in] { return in->work.artifacts(in->opts.agentDir); });
}

void takeArtifacts(Run& run) {
    run.diag.Artifacts = run.taker.take(*run.pieces.artifacts, [&](const std::string& failure) {
        return agentArtifactsNotInspected(run.in->opts.agentDir, failure);
    });
    run.diag.Artifacts.CollectorVersion = run.diag.Version;
}

void artifactsFailed(Diagnostics& diag, const RunInputs& in, const std::string& failure) {
    diag.Artifacts = agentArtifactsNotInspected(in.opts.agentDir, failure);
    diag.Artifacts.CollectorVersion = diag.Version;
}

void startAPIs(Run& run) {
    for (const std::string& host : run.in->apiHosts) {
        run.pieces.apis.push_back(run.queue.submit([in = run.in, queue = run.queue, host] {
            APIHostWork w;
            w.rec = lookupAPIHost(host, in->work.lookup);
            if (w.rec.LookupError.empty()) {
                for (const std::string& ip : w.rec.IPs) {
                    w.probes.push_back(queue.submitFirst(
                        [in, ip, host] { return in->work.tlsProbe(ip, host, kTLSPort); }));
                }
            }
            return w;
        }));
    }
}

void takeAPIs(Run& run) {
    for (size_t i = 0; i < run.pieces.apis.size(); ++i) {
        const std::string& host = run.in->apiHosts[i];
        APIHostWork w = run.taker.take(run.pieces.apis[i], [&](const std::string& failure) {
            return APIHostWork{apiHostNotLookedUp(host, failure), {}};
        });
        for (size_t k = 0; k < w.probes.size(); ++k) {
            const std::string& ip = w.rec.IPs[k];
            w.rec.TLS.push_back(run.taker.take(w.probes[k], [&](const std::string& failure) {
                return tlsProbeNotRun(ip, host, failure);
            }));
        }
        run.diag.APIs.push_back(std::move(w.rec));
    }
}

void apisFailed(Diagnostics& diag, const RunInputs& in, const std::string& failure) {
    diag.APIs.clear();
    for (const std::string& host : in.apiHosts)
        diag.APIs.push_back(apiHostNotLookedUp(host, failure));
}

void startResolvers(Run& run) {
    for (const resolverTarget& t : run.in->targets) {
        run.pieces.resolvers.push_back(run.queue.submit(
            [in = run.in, t] { return in->work.tlsProbe(t.Address, t.ServerName, kTLSPort); }));
    }
}

void takeResolvers(Run& run) {
    for (size_t i = 0; i < run.pieces.resolvers.size(); ++i) {
        const resolverTarget& t = run.in->targets[i];
        run.diag.Resolvers.push_back(
            run.taker.take(run.pieces.resolvers[i], [&](const std::string& failure) {
                return tlsProbeNotRun(t.Address, t.ServerName, failure);
            }));
    }
}

void resolversFailed(Diagnostics& diag, const RunInputs& in, const std::string& failure) {
    diag.Resolvers.clear();
    for (const resolverTarget& t : in.targets)
        diag.Resolvers.push_back(tlsProbeNotRun(t.Address, t.ServerName, failure));
}

void startLoopback53(Run& run) {
    const auto& in = run.in;
    run.pieces.netstatTCP = run.queue.submit([in] { return in->work.netstat("tcp"); });
    run.pieces.netstatUDP = run.queue.submit([in] { return in->work.netstat("udp"); });
    run.pieces.taskList = run.queue.submit([in] { return in->work.taskList(); });
}

void takeLoopback53(Run& run) {
    // The record has no error field: a failure leaves what was found.
    auto netstat = [&](Pending<CommandResult>& piece, const std::string& proto) {
        return run.taker.take(
            piece, [&](const std::string& failure) { return netstatNotRun(proto, failure); });
    };
    CommandResult tcp = netstat(*run.pieces.netstatTCP, "tcp");
    CommandResult udp = netstat(*run.pieces.netstatUDP, "udp");
    run.diag.Network.Loopback53 = loopback53ListenersFrom(
        tcp, udp, [&] { return run.taker.take(*run.pieces.taskList, taskListTableNotRun); },
        run.in->opts.agentProcess);
}

void loopback53Failed(Diagnostics& diag, const RunInputs&, const std::string&) {
    // The list has no place for an error; empty, it gives no positive.
    diag.Network.Loopback53.clear();
}

void startProxy(Run& run) {
    run.pieces.winHTTP = run.queue.submit([in = run.in] { return in->work.winHTTPProxy(); });
    run.pieces.winINET = run.queue.submit([in = run.in] { return in->work.winINETProxy(); });
}

void takeProxy(Run& run) {
    run.diag.Proxy.WinHTTP = run.taker.take(*run.pieces.winHTTP, winHTTPProxyNotRead);
    run.diag.Proxy.WinINET = run.taker.take(*run.pieces.winINET, winINETProxyNotRead);
    // Read here: the environment is this process's own, and quick to read.
    try {
        run.diag.Proxy.Env = run.in->work.proxyEnv();
    } catch (...) {
        run.diag.Proxy.Env = ProxyEnv{};
    }
}

void proxyFailed(Diagnostics& diag, const RunInputs&, const std::string& failure) {
    diag.Proxy.WinHTTP = winHTTPProxyNotRead(failure);
    diag.Proxy.WinINET = winINETProxyNotRead(failure);
    diag.Proxy.Env = ProxyEnv{};
}

void startHostsFile(Run& run) {
    run.pieces.hostsFile = run.queue.submit([in = run.in] { return in->work.hostsFile(); });
}

void takeHostsFile(Run& run) {
    run.diag.HostsFile = run.taker.take(*run.pieces.hostsFile, hostsFileNotRead);
}

void hostsFileFailed(Diagnostics& diag, const RunInputs&, const std::string& failure) {
    diag.HostsFile = hostsFileNotRead(failure);
}

/// The record's sections in the order the run fills them.
enum class Section {
    ipconfig,
    registryDNS,
    gatewayPing,
    internetPing,
    dns,
    agent,
    artifacts,
    apis,
    resolvers,
    loopback53,
    proxy,
    hostsFile,
    done,
};

/// One stage: its section, the line printed just before the run waits for
/// it, how its pieces start, how their results fill the section, and what
/// the section holds when the stage failed as a whole.
struct Stage {
    Section section;
    const char* progress;
    void (*start)(Run&);  // null: started by another stage's piece
    void (*take)(Run&);
    void (*whenFailed)(Diagnostics&, const RunInputs&, const std::string& failure);
};

constexpr Stage kStages[] = {
    {Section::ipconfig, "Collecting network configuration (ipconfig)...", startIPConfig,
     takeIPConfig, ipconfigFailed},
    {Section::registryDNS, "Reading registry DNS settings...", startRegistryDNS, takeRegistryDNS,
     registryDNSFailed},
    {Section::gatewayPing, "Pinging default gateway...", nullptr, takeGatewayPing,
     gatewayPingFailed},
    {Section::internetPing, "Pinging internet host...", startInternetPing, takeInternetPing,
     internetPingFailed},
    {Section::dns, "Testing DNS lookups...", startDNS, takeDNS, dnsFailed},
    {Section::agent, "Checking agent process...", startAgent, takeAgent, agentFailed},
    {Section::artifacts, "Validating agent artifacts on disk and event logs...", startArtifacts,
     takeArtifacts, artifactsFailed},
    {Section::apis, "Testing API DNS + TLS connectivity...", startAPIs, takeAPIs, apisFailed},
    {Section::resolvers, "Testing resolver TLS connectivity...", startResolvers, takeResolvers,
     resolversFailed},
    {Section::loopback53, "Inspecting loopback :53 listeners...", startLoopback53, takeLoopback53,
     loopback53Failed},
    {Section::proxy, "Checking system proxy (WinHTTP/WinINET/env)...", startProxy, takeProxy,
     proxyFailed},
    {Section::hostsFile, "Snapshotting hosts file...", startHostsFile, takeHostsFile,
     hostsFileFailed},
};

constexpr const Stage& stageOf(Section section) { return kStages[static_cast<size_t>(section)]; }

static_assert([] {
    for (size_t i = 0; i < std::size(kStages); ++i)
        if (static_cast<size_t>(kStages[i].section) != i) return false;
    return std::size(kStages) == static_cast<size_t>(Section::done);
}());

/// The order the stages' pieces start in: the longest chains of waits first.
constexpr Section kStartOrder[] = {
    Section::dns,        Section::ipconfig,    Section::internetPing, Section::apis,
    Section::resolvers,  Section::registryDNS, Section::agent,        Section::artifacts,
    Section::loopback53, Section::proxy,       Section::hostsFile,
};

// Every stage that starts pieces of its own starts them once.
static_assert([] {
    for (const Stage& stage : kStages) {
        size_t starts = 0;
        for (Section s : kStartOrder) starts += s == stage.section;
        if (starts != (stage.start ? 1u : 0u)) return false;
    }
    return true;
}());

/// Gives every section from `from` on the record of a stage that failed as a
/// whole, with `failure` as its text, so that no summary rule reads one of
/// them as healthy.
void markNotFilled(Diagnostics& diag, const RunInputs& in, Section from,
                   const std::string& failure) {
    for (size_t i = static_cast<size_t>(from); i < std::size(kStages); ++i)
        kStages[i].whenFailed(diag, in, failure);
}

/// Starts every piece, then fills the record in the stages' order; `reached`
/// follows the section being filled.
void fillStages(Run& run, bool verbose, std::ostream& out, Section& reached) {
    // Everything starts now. A piece that needs another's result is queued
    // when that one has ended, by it or after it; no piece waits.
    for (Section s : kStartOrder) stageOf(s).start(run);
    // Each line is printed just before the run waits for its stage; the
    // gateway's only when there is one to ping.
    for (const Stage& stage : kStages) {
        reached = stage.section;
        if (stage.section != Section::gatewayPing || run.pieces.gatewayPing)
            logStep(out, verbose, stage.progress);
        stage.take(run);
    }
    reached = Section::done;
}

/// Whole seconds as "N s", anything else as "N ms".
std::string limitText(std::chrono::milliseconds d) {
    if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + " s";
    return std::to_string(d.count()) + " ms";
}

}  // namespace

void logStep(std::ostream& out, bool enabled, const std::string& msg) {
    if (!enabled) return;
    out << msg << '\n';
    out.flush();
}

StageWork realStageWork() {
    StageWork w;
    w.ipconfig = collectIPConfig;
    w.registryDNS = collectRegistryDNS;
    w.ping = pingHost;
    w.systemLookup = doSystemDNSLookup;
    w.loopbackLookup = doLoopbackDNSLookup;
    w.upstreamLookup = doUpstreamDNSLookup;
    w.lookup = doDNSLookup;
    w.agentRunning = [](const std::string& process) { return isProcessRunning(process); };
    w.agentVersion = [](const std::string& process, const std::string& dir) {
        return getAgentVersion(process, dir);
    };
    w.artifacts = collectAgentArtifacts;
    w.tlsProbe = [](const std::string& address, const std::string& serverName, int64_t port) {
        return testTLSPort(address, serverName, port);
    };
    w.netstat = runNetstat;
    w.taskList = runTaskListTable;
    w.winHTTPProxy = collectWinHTTPProxy;
    w.winINETProxy = collectWinINETProxy;
    w.proxyEnv = collectProxyEnv;
    w.hostsFile = collectHostsFileInfo;
    return w;
}

RunDeadline RunDeadline::after(std::chrono::milliseconds limit) {
    return {std::chrono::steady_clock::now() + limit, limit};
}

std::string unfinishedText(std::chrono::milliseconds limit) {
    return "did not finish within " + limitText(limit);
}

bool runStages(Diagnostics& diag, const Options& opts, bool verbose, std::ostream& out,
               const StageWork& work, RunDeadline deadline) {
    Section reached = Section::ipconfig;
    try {
        const Taker taker(deadline);
        TaskPool pool(kParallelWork, deadline.at);
        Run run{diag, settleInputs(opts, work), pool.queue(), taker, {}};
        fillStages(run, verbose, out, reached);
        // Every result has been taken, or given up on at the deadline.
        return pool.finish(deadline.at);
    } catch (...) {
        // Filling the record failed (out of memory, a progress line that
        // could not be written); the pool has let go of its pieces.
        const std::string failure = unexpectedFailureText(std::current_exception());
        markNotFilled(diag, *settleInputs(opts, StageWork{}), reached, failure);
        return false;
    }
}

RunOutcome runDiagnostics(const Options& opts, bool verbose, std::ostream& out, std::ostream& err,
                          const RunSettings& settings) {
    // The limit covers the run from here.
    const RunDeadline deadline = RunDeadline::after(settings.timeLimit);
    RunOutcome outcome;
    // The name is chosen before any test runs, so a time-stamped name
    // reflects the start of the run; the write checks it again.
    const OutputPath output = resolveOutputPath(opts.out, opts.overwrite);

    Diagnostics diag;
    diag.Version = kReportVersion;
    diag.Timestamp =
        std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
    // Whatever fails unexpectedly becomes text in the record: the report is
    // always written.
    try {
        diag.System = collectSystemInfo();
    } catch (...) {
        diag.System = SystemInfo{};
        diag.System.Hostname = errorText(unexpectedFailureText(std::current_exception()));
    }

    try {
        outcome.workLeftRunning = !runStages(diag, opts, verbose, out, settings.work, deadline);
    } catch (...) {
        // Even marking the sections failed (out of memory): what the record
        // holds is written.
        outcome.workLeftRunning = true;
    }

    logStep(out, verbose, "Building summary...");
    try {
        diag.Summary = collectSummary(diag);
    } catch (...) {
        diag.Summary = Summary{};
        diag.Summary.Status = "error";
        diag.Summary.Issues = {errorText(unexpectedFailureText(std::current_exception()))};
    }
    outcome.summary = diag.Summary;

    logStep(out, verbose, "Writing results to YAML...");
    // The report is rendered straight into the file, never held whole. A
    // render that fails (only memory exhaustion gets there) leaves what was
    // written so far, as a failed write does.
    WrittenReport written;
    written.path = output.path;
    std::string renderError;
    try {
        written = writeReport(output, [&](const sys::WritePiece& write) {
            try {
                streamReport(diag, write);
            } catch (const std::exception& ex) {
                renderError = std::string("render report: ") + ex.what();
            }
        });
    } catch (...) {
        written.error = unexpectedFailureText(std::current_exception());
    }
    if (!renderError.empty()) written.error = renderError;
    if (!written.error.empty()) {
        out.flush();
        err << logPrefix() << "failed to write results: " << written.error << '\n';
        err.flush();
        outcome.exitCode = 1;
        return outcome;
    }
    outcome.reportPath = written.path;
    if (verbose) {
        out << "Diagnostics written to " << outcome.reportPath << '\n';
        out.flush();
    }
    return outcome;
}

void endProcessNow(int exitCode, std::ostream& out, std::ostream& err) {
    out.flush();
    err.flush();
    std::fflush(nullptr);
    // A thread still inside a piece of work may wake at any time; the static
    // destructors that a normal exit runs could pull what it uses from under
    // it. The exit handlers are skipped with them, so the tools still running
    // are ended here.
    killRunningChildren();
    std::_Exit(exitCode);
}

int velkarodiagMain(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                    const RunSettings& settings, const AttendedRunEnd& attended) {
    CommandLine cl = parseCommandLine(args);
    if (cl.exitCode) {
        err << cl.stderrText;
        out << cl.stdoutText;
        out.flush();
        err.flush();
        return *cl.exitCode;
    }
    RunOutcome outcome = runDiagnostics(cl.options, cl.verbose || attended, out, err, settings);
    if (attended) attended(outcome);
    if (outcome.workLeftRunning) endProcessNow(outcome.exitCode, out, err);
    return outcome.exitCode;
}

}  // namespace velkaro
