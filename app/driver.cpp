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
#include "app/task_pool.h"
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
#include "util/process.h"
#include "util/sys.h"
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

CommandResult failedRun(const std::string& command, const std::string& failure) {
    CommandResult r;
    r.Command = command;
    r.ExitCode = -1;
    r.Error = failure;
    return r;
}

CommandResult failedPing(const std::string& target, const std::string& failure) {
    return failedRun("ping -n 3 " + target, failure);
}

TLSConnectivity failedProbe(const std::string& address, const std::string& serverName,
                            const std::string& failure) {
    TLSConnectivity t;
    t.Address = address;
    t.ServerName = serverName;
    t.Port = kTLSPort;
    t.Error = failure;
    return t;
}

DNSTestResult failedLookup(const std::string& canary, const std::string& server,
                           const std::string& resolver, const std::string& failure) {
    DNSTestResult r;
    r.FQDN = canary;
    r.Server = server;
    r.Resolver = resolver;
    r.Error = failure;
    return r;
}

ProxyWinHTTP failedWinHTTP(const std::string& failure) {
    ProxyWinHTTP p;
    p.Source = kWinHTTPSource;
    p.Proxy = "error: " + failure;
    return p;
}

ProxyWinINET failedWinINET(const std::string& failure) {
    ProxyWinINET p;
    p.Source = kWinINETSource;
    p.RawOutput = "error: " + failure;
    return p;
}

HostsFileInfo failedHostsFile(const std::string& failure) {
    HostsFileInfo h;
    h.Path = hostsFilePath();
    h.EntriesPreview = {"error: " + failure};
    return h;
}

std::string upstreamOf(const std::vector<resolverTarget>& targets) {
    return targets.empty() ? kDefaultUpstream : targets.front().Address;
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

/// Gives every section from `from` on the record of a stage that failed as a
/// whole, with `failure` as its text, so that no summary rule reads one of
/// them as healthy.
void markNotFilled(Diagnostics& diag, const Options& opts, Section from,
                   const std::string& failure) {
    const auto targets = parseResolverTargets(opts.resolverTargets);
    const std::string upstream = upstreamOf(targets);
    NetworkDiagnostics& net = diag.Network;
    switch (from) {
        case Section::ipconfig:
            net = NetworkDiagnostics{};
            net.IPConfigRaw = "error: " + failure;
            [[fallthrough]];
        case Section::registryDNS:
            net.RegistryDNS.clear();
            [[fallthrough]];
        case Section::gatewayPing:
            net.GatewayPing = net.DefaultGateway.empty() ? gatewayPingPlaceholder()
                                                         : failedPing(net.DefaultGateway, failure);
            [[fallthrough]];
        case Section::internetPing:
            net.InternetHost = opts.internetHost;
            net.InternetPing = failedPing(opts.internetHost, failure);
            [[fallthrough]];
        case Section::dns:
            diag.DNS = DNSSummary{};
            diag.DNS.CanaryFQDN = opts.canary;
            diag.DNS.SystemLookup = failedLookup(opts.canary, "system", "system_default", failure);
            diag.DNS.LoopbackLookup = failedLookup(opts.canary, "127.0.0.1", "127.0.0.1", failure);
            diag.DNS.UpstreamLookup = failedLookup(opts.canary, upstream, upstream, failure);
            diag.DNS.CanaryLookup = failedLookup(opts.canary, "system", "system_default", failure);
            [[fallthrough]];
        case Section::agent:
            diag.Agent = AgentStatus{};
            diag.Agent.ProcessName = opts.agentProcess;
            diag.Agent.Version = "error: " + failure;
            diag.Agent.Config.ListenAddress = kAgentListenAddress;
            diag.Agent.Config.UpstreamResolvers = expectedUpstreamResolvers(targets, upstream);
            [[fallthrough]];
        case Section::artifacts:
            diag.Artifacts = agentArtifactsNotInspected(opts.agentDir, failure);
            diag.Artifacts.CollectorVersion = diag.Version;
            [[fallthrough]];
        case Section::apis:
            diag.APIs.clear();
            for (const std::string& host : parseList(opts.apiHosts)) {
                APIReachability a;
                a.Host = host;
                a.LookupError = failure;
                diag.APIs.push_back(std::move(a));
            }
            [[fallthrough]];
        case Section::resolvers:
            diag.Resolvers.clear();
            for (const resolverTarget& t : targets)
                diag.Resolvers.push_back(failedProbe(t.Address, t.ServerName, failure));
            [[fallthrough]];
        case Section::loopback53:
            // The list has no place for an error; empty, it gives no positive.
            net.Loopback53.clear();
            [[fallthrough]];
        case Section::proxy:
            diag.Proxy.WinHTTP = failedWinHTTP(failure);
            diag.Proxy.WinINET = failedWinINET(failure);
            diag.Proxy.Env = ProxyEnv{};
            [[fallthrough]];
        case Section::hostsFile:
            diag.HostsFile = failedHostsFile(failure);
            [[fallthrough]];
        case Section::done:
            break;
    }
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

/// Starts every piece, then fills the record in the stages' order; `reached`
/// follows the section being filled.
void fillStages(Diagnostics& diag, const std::shared_ptr<const RunInputs>& in, bool verbose,
                std::ostream& out, TaskPool& pool, const Taker& taker, Section& reached) {
    const Options& opts = in->opts;
    const std::string& canary = opts.canary;
    NetworkDiagnostics& net = diag.Network;
    const TaskQueue queue = pool.queue();

    // Everything starts now, the longest chains of waits first. A piece that
    // needs another's result is queued when that one has ended, by it or
    // after it; no piece waits.
    auto systemLookup = queue.submit([in] { return in->work.systemLookup(in->opts.canary); });
    auto loopbackLookup = queue.submit([in] { return in->work.loopbackLookup(in->opts.canary); });
    auto upstreamLookup =
        queue.submit([in] { return in->work.upstreamLookup(in->opts.canary, in->upstream); });
    // A separate, later query: after the first and both nslookup runs.
    auto canaryLookup =
        queue.submitAfter({systemLookup.ended(), loopbackLookup.ended(), upstreamLookup.ended()},
                          [in] { return in->work.lookup(in->opts.canary); });
    auto ipconfig = queue.submit([in, queue] {
        IPConfigReading r;
        in->work.ipconfig(r.net);  // the default gateway too, from the same reading
        if (!r.net.DefaultGateway.empty()) {
            r.gatewayPing = queue.submitFirst(
                [in, gateway = r.net.DefaultGateway] { return in->work.ping(gateway); });
        }
        return r;
    });
    auto internetPing = queue.submit([in] { return in->work.ping(in->opts.internetHost); });
    std::vector<Pending<APIHostWork>> apis;
    for (const std::string& host : in->apiHosts) {
        apis.push_back(queue.submit([in, queue, host] {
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
    std::vector<Pending<TLSConnectivity>> resolvers;
    for (const resolverTarget& t : in->targets) {
        resolvers.push_back(
            queue.submit([in, t] { return in->work.tlsProbe(t.Address, t.ServerName, kTLSPort); }));
    }
    auto registryDNS = queue.submit([in] { return in->work.registryDNS(); });
    auto agentRunning = queue.submit([in] { return in->work.agentRunning(in->opts.agentProcess); });
    auto agentVersion = queue.submit(
        [in] { return in->work.agentVersion(in->opts.agentProcess, in->opts.agentDir); });
    auto artifacts = queue.submit([in] { return in->work.artifacts(in->opts.agentDir); });
    auto netstatTCP = queue.submit([in] { return in->work.netstat("tcp"); });
    auto netstatUDP = queue.submit([in] { return in->work.netstat("udp"); });
    auto taskList = queue.submit([in] { return in->work.taskList(); });
    auto winHTTP = queue.submit([in] { return in->work.winHTTPProxy(); });
    auto winINET = queue.submit([in] { return in->work.winINETProxy(); });
    auto hostsFile = queue.submit([in] { return in->work.hostsFile(); });

    // The record is filled in the stages' order; each line is printed just
    // before the run waits for its stage.
    reached = Section::ipconfig;
    logStep(out, verbose, "Collecting network configuration (ipconfig)...");
    IPConfigReading reading = taker.take(ipconfig, [](const std::string& failure) {
        IPConfigReading r;
        r.net.IPConfigRaw = "error: " + failure;
        return r;
    });
    net = std::move(reading.net);

    reached = Section::registryDNS;
    logStep(out, verbose, "Reading registry DNS settings...");
    // Nothing was read, so there is nothing to list: an entry holding only
    // the failure would read as captured registry values.
    net.RegistryDNS =
        taker.take(registryDNS, [](const std::string&) { return std::vector<RegistryDNS>{}; });

    reached = Section::gatewayPing;
    if (!net.DefaultGateway.empty() && reading.gatewayPing) {
        logStep(out, verbose, "Pinging default gateway...");
        net.GatewayPing = taker.take(*reading.gatewayPing, [&](const std::string& failure) {
            return failedPing(net.DefaultGateway, failure);
        });
    } else {
        net.GatewayPing = gatewayPingPlaceholder();
    }

    reached = Section::internetPing;
    logStep(out, verbose, "Pinging internet host...");
    net.InternetHost = opts.internetHost;
    net.InternetPing = taker.take(internetPing, [&](const std::string& failure) {
        return failedPing(opts.internetHost, failure);
    });

    reached = Section::dns;
    logStep(out, verbose, "Testing DNS lookups...");
    diag.DNS.CanaryFQDN = canary;
    auto lookupFailure = [&](const std::string& server, const std::string& resolver) {
        return [&canary, server, resolver](const std::string& failure) {
            return failedLookup(canary, server, resolver, failure);
        };
    };
    diag.DNS.SystemLookup = taker.take(systemLookup, lookupFailure("system", "system_default"));
    diag.DNS.LoopbackLookup = taker.take(loopbackLookup, lookupFailure("127.0.0.1", "127.0.0.1"));
    diag.DNS.UpstreamLookup = taker.take(upstreamLookup, lookupFailure(in->upstream, in->upstream));
    diag.DNS.CanaryLookup = taker.take(canaryLookup, lookupFailure("system", "system_default"));

    reached = Section::agent;
    logStep(out, verbose, "Checking agent process...");
    AgentStatus& agent = diag.Agent;
    agent.ProcessName = opts.agentProcess;
    // The record's one text field carries the stage's failure.
    std::string runningFailure;
    agent.ProcessRunning = taker.take(agentRunning, [&](const std::string& failure) {
        runningFailure = failure;
        return false;
    });
    agent.Version =
        taker.take(agentVersion, [](const std::string& failure) { return "error: " + failure; });
    if (!runningFailure.empty() && !agent.Version.starts_with("error: "))
        agent.Version = "error: " + runningFailure;
    agent.Config.ListenAddress = kAgentListenAddress;
    agent.Config.UpstreamResolvers = expectedUpstreamResolvers(in->targets, in->upstream);

    reached = Section::artifacts;
    logStep(out, verbose, "Validating agent artifacts on disk and event logs...");
    diag.Artifacts = taker.take(artifacts, [&](const std::string& failure) {
        return agentArtifactsNotInspected(opts.agentDir, failure);
    });
    diag.Artifacts.CollectorVersion = diag.Version;

    reached = Section::apis;
    logStep(out, verbose, "Testing API DNS + TLS connectivity...");
    for (size_t i = 0; i < apis.size(); ++i) {
        const std::string& host = in->apiHosts[i];
        APIHostWork w = taker.take(apis[i], [&](const std::string& failure) {
            APIHostWork failed;
            failed.rec.Host = host;
            failed.rec.LookupError = failure;
            return failed;
        });
        for (size_t k = 0; k < w.probes.size(); ++k) {
            const std::string& ip = w.rec.IPs[k];
            w.rec.TLS.push_back(taker.take(w.probes[k], [&](const std::string& failure) {
                return failedProbe(ip, host, failure);
            }));
        }
        diag.APIs.push_back(std::move(w.rec));
    }

    reached = Section::resolvers;
    logStep(out, verbose, "Testing resolver TLS connectivity...");
    for (size_t i = 0; i < resolvers.size(); ++i) {
        const resolverTarget& t = in->targets[i];
        diag.Resolvers.push_back(taker.take(resolvers[i], [&](const std::string& failure) {
            return failedProbe(t.Address, t.ServerName, failure);
        }));
    }

    reached = Section::loopback53;
    logStep(out, verbose, "Inspecting loopback :53 listeners...");
    // The record has no error field: a failure leaves what was found.
    CommandResult tcp = taker.take(netstatTCP, [](const std::string& failure) {
        return failedRun("netstat -ano -p tcp", failure);
    });
    CommandResult udp = taker.take(netstatUDP, [](const std::string& failure) {
        return failedRun("netstat -ano -p udp", failure);
    });
    net.Loopback53 = loopback53ListenersFrom(
        tcp, udp,
        [&] {
            return taker.take(taskList, [](const std::string& failure) {
                return failedRun("tasklist /FO CSV /NH", failure);
            });
        },
        opts.agentProcess);

    reached = Section::proxy;
    logStep(out, verbose, "Checking system proxy (WinHTTP/WinINET/env)...");
    diag.Proxy.WinHTTP = taker.take(winHTTP, failedWinHTTP);
    diag.Proxy.WinINET = taker.take(winINET, failedWinINET);
    // Read here: the environment is this process's own, and quick to read.
    try {
        diag.Proxy.Env = in->work.proxyEnv();
    } catch (...) {
        diag.Proxy.Env = ProxyEnv{};
    }

    reached = Section::hostsFile;
    logStep(out, verbose, "Snapshotting hosts file...");
    diag.HostsFile = taker.take(hostsFile, failedHostsFile);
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
        auto targets = parseResolverTargets(opts.resolverTargets);
        std::string upstream = upstreamOf(targets);
        auto in = std::make_shared<const RunInputs>(RunInputs{
            opts, std::move(targets), std::move(upstream), parseList(opts.apiHosts), work});
        TaskPool pool(kParallelWork, deadline.at);
        fillStages(diag, in, verbose, out, pool, Taker(deadline), reached);
        // Every result has been taken, or given up on at the deadline.
        return pool.finish(deadline.at);
    } catch (...) {
        // Filling the record failed (out of memory, a progress line that
        // could not be written); the pool has let go of its pieces.
        markNotFilled(diag, opts, reached, unexpectedFailureText(std::current_exception()));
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
        diag.System.Hostname = "error: " + unexpectedFailureText(std::current_exception());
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
        diag.Summary.Issues = {"error: " + unexpectedFailureText(std::current_exception())};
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
