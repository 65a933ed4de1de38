#include "app/driver.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <exception>
#include <future>
#include <new>
#include <optional>
#include <type_traits>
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

/// The piece's result, or what `fallback` makes of its failure text.
template <class Future, class Fallback>
auto take(Future& f, const Fallback& fallback) -> std::decay_t<decltype(f.get())> {
    try {
        return f.get();
    } catch (...) {
        return fallback(unexpectedFailureText(std::current_exception()));
    }
}

CommandResult failedRun(const std::string& command, const std::string& failure) {
    CommandResult r;
    r.Command = command;
    r.ExitCode = -1;
    r.Error = failure;
    return r;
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
    w.agentVersion = [](const std::string& process) { return getAgentVersion(process); };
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

void runStages(Diagnostics& diag, const Options& opts, bool verbose, std::ostream& out,
               const StageWork& work) {
    const auto targets = parseResolverTargets(opts.resolverTargets);
    const std::string upstream = targets.empty() ? kDefaultUpstream : targets.front().Address;
    const std::vector<std::string> apiHosts = parseList(opts.apiHosts);
    const std::string& canary = opts.canary;
    NetworkDiagnostics& net = diag.Network;

    struct IPConfigReading {
        NetworkDiagnostics net;
        std::optional<std::future<CommandResult>> gatewayPing;
    };
    struct APIHostWork {
        APIReachability rec;
        std::vector<std::future<TLSConnectivity>> probes;  // one per address, in order
    };

    // Declared after everything the pieces refer to: its end waits for all of
    // them, also when this function is left by an exception.
    TaskPool pool(kParallelWork);

    // Everything starts now, the longest chains of waits first. What a piece
    // needs from another is passed on when that one ends; only the second
    // canary lookup waits, for pieces queued before it.
    auto systemLookup = pool.submit([&] { return work.systemLookup(canary); }).share();
    auto loopbackLookup = pool.submit([&] { return work.loopbackLookup(canary); }).share();
    auto upstreamLookup =
        pool.submit([&] { return work.upstreamLookup(canary, upstream); }).share();
    // A separate, later query: after the first and both nslookup runs ended.
    auto canaryLookup = pool.submit([&, systemLookup, loopbackLookup, upstreamLookup] {
        systemLookup.wait();
        loopbackLookup.wait();
        upstreamLookup.wait();
        return work.lookup(canary);
    });
    auto ipconfig = pool.submit([&] {
        IPConfigReading r;
        work.ipconfig(r.net);
        r.net.DefaultGateway = collectDefaultGateway(r.net);
        if (!r.net.DefaultGateway.empty()) {
            r.gatewayPing = pool.submitFirst(
                [&work, gateway = r.net.DefaultGateway] { return work.ping(gateway); });
        }
        return r;
    });
    auto internetPing = pool.submit([&] { return work.ping(opts.internetHost); });
    std::vector<std::future<APIHostWork>> apis;
    for (const std::string& host : apiHosts) {
        apis.push_back(pool.submit([&pool, &work, host] {
            APIHostWork w;
            w.rec = lookupAPIHost(host, work.lookup);
            if (w.rec.LookupError.empty()) {
                for (const std::string& ip : w.rec.IPs) {
                    w.probes.push_back(pool.submitFirst(
                        [&work, ip, host] { return work.tlsProbe(ip, host, kTLSPort); }));
                }
            }
            return w;
        }));
    }
    std::vector<std::future<TLSConnectivity>> resolvers;
    for (const resolverTarget& t : targets) {
        resolvers.push_back(
            pool.submit([&work, t] { return work.tlsProbe(t.Address, t.ServerName, kTLSPort); }));
    }
    auto registryDNS = pool.submit([&] { return work.registryDNS(); });
    auto agentRunning = pool.submit([&] { return work.agentRunning(opts.agentProcess); });
    auto agentVersion = pool.submit([&] { return work.agentVersion(opts.agentProcess); });
    auto artifacts = pool.submit([&] { return work.artifacts(opts.agentDir); });
    auto netstatTCP = pool.submit([&] { return work.netstat("tcp"); });
    auto netstatUDP = pool.submit([&] { return work.netstat("udp"); });
    auto taskList = pool.submit([&] { return work.taskList(); });
    auto winHTTP = pool.submit([&] { return work.winHTTPProxy(); });
    auto winINET = pool.submit([&] { return work.winINETProxy(); });
    auto hostsFile = pool.submit([&] { return work.hostsFile(); });

    // The record is filled in the stages' order; each line is printed just
    // before the run waits for its stage.
    logStep(out, verbose, "Collecting network configuration (ipconfig)...");
    IPConfigReading reading = take(ipconfig, [](const std::string& failure) {
        IPConfigReading r;
        r.net.IPConfigRaw = "error: " + failure;
        return r;
    });
    net = std::move(reading.net);

    logStep(out, verbose, "Reading registry DNS settings...");
    net.RegistryDNS = take(registryDNS, [](const std::string& failure) {
        RegistryDNS entry;
        entry.ParseError = failure;
        return std::vector<RegistryDNS>{entry};
    });

    if (!net.DefaultGateway.empty() && reading.gatewayPing) {
        logStep(out, verbose, "Pinging default gateway...");
        net.GatewayPing = take(*reading.gatewayPing, [&](const std::string& failure) {
            return failedRun("ping -n 3 " + net.DefaultGateway, failure);
        });
    } else {
        net.GatewayPing = gatewayPingPlaceholder();
    }

    logStep(out, verbose, "Pinging internet host...");
    net.InternetHost = opts.internetHost;
    net.InternetPing = take(internetPing, [&](const std::string& failure) {
        return failedRun("ping -n 3 " + opts.internetHost, failure);
    });

    logStep(out, verbose, "Testing DNS lookups...");
    diag.DNS.CanaryFQDN = canary;
    auto lookupFailure = [&](const std::string& server, const std::string& resolver) {
        return [&canary, server, resolver](const std::string& failure) {
            DNSTestResult r;
            r.FQDN = canary;
            r.Server = server;
            r.Resolver = resolver;
            r.Error = failure;
            return r;
        };
    };
    diag.DNS.SystemLookup = take(systemLookup, lookupFailure("system", "system_default"));
    diag.DNS.LoopbackLookup = take(loopbackLookup, lookupFailure("127.0.0.1", "127.0.0.1"));
    diag.DNS.UpstreamLookup = take(upstreamLookup, lookupFailure(upstream, upstream));
    diag.DNS.CanaryLookup = take(canaryLookup, lookupFailure("system", "system_default"));

    logStep(out, verbose, "Checking agent process...");
    AgentStatus& agent = diag.Agent;
    agent.ProcessName = opts.agentProcess;
    // The record's one text field carries the stage's failure.
    std::string runningFailure;
    agent.ProcessRunning = take(agentRunning, [&](const std::string& failure) {
        runningFailure = failure;
        return false;
    });
    agent.Version =
        take(agentVersion, [](const std::string& failure) { return "error: " + failure; });
    if (!runningFailure.empty() && !agent.Version.starts_with("error: "))
        agent.Version = "error: " + runningFailure;
    agent.Config.ListenAddress = kAgentListenAddress;
    agent.Config.UpstreamResolvers = expectedUpstreamResolvers(targets, upstream);

    logStep(out, verbose, "Validating agent artifacts on disk and event logs...");
    diag.Artifacts = take(artifacts, [&](const std::string& failure) {
        return agentArtifactsNotInspected(opts.agentDir, failure);
    });
    diag.Artifacts.CollectorVersion = diag.Version;

    logStep(out, verbose, "Testing API DNS + TLS connectivity...");
    for (size_t i = 0; i < apis.size(); ++i) {
        const std::string& host = apiHosts[i];
        APIHostWork w = take(apis[i], [&](const std::string& failure) {
            APIHostWork failed;
            failed.rec.Host = host;
            failed.rec.LookupError = failure;
            return failed;
        });
        for (size_t k = 0; k < w.probes.size(); ++k) {
            const std::string& ip = w.rec.IPs[k];
            w.rec.TLS.push_back(take(w.probes[k], [&](const std::string& failure) {
                return failedProbe(ip, host, failure);
            }));
        }
        diag.APIs.push_back(std::move(w.rec));
    }

    logStep(out, verbose, "Testing resolver TLS connectivity...");
    for (size_t i = 0; i < resolvers.size(); ++i) {
        const resolverTarget& t = targets[i];
        diag.Resolvers.push_back(take(resolvers[i], [&](const std::string& failure) {
            return failedProbe(t.Address, t.ServerName, failure);
        }));
    }

    logStep(out, verbose, "Inspecting loopback :53 listeners...");
    // The record has no error field: a failure leaves what was found.
    CommandResult tcp = take(netstatTCP, [](const std::string& failure) {
        return failedRun("netstat -ano -p tcp", failure);
    });
    CommandResult udp = take(netstatUDP, [](const std::string& failure) {
        return failedRun("netstat -ano -p udp", failure);
    });
    net.Loopback53 = loopback53ListenersFrom(
        tcp, udp,
        [&] {
            return take(taskList, [](const std::string& failure) {
                return failedRun("tasklist /FO CSV /NH", failure);
            });
        },
        opts.agentProcess);

    logStep(out, verbose, "Checking system proxy (WinHTTP/WinINET/env)...");
    diag.Proxy.WinHTTP = take(winHTTP, [](const std::string& failure) {
        ProxyWinHTTP p;
        p.Source = kWinHTTPSource;
        p.Proxy = "error: " + failure;
        return p;
    });
    diag.Proxy.WinINET = take(winINET, [](const std::string& failure) {
        ProxyWinINET p;
        p.Source = kWinINETSource;
        p.RawOutput = "error: " + failure;
        return p;
    });
    // Read here: the environment is this process's own, and quick to read.
    try {
        diag.Proxy.Env = work.proxyEnv();
    } catch (...) {
        diag.Proxy.Env = ProxyEnv{};
    }

    logStep(out, verbose, "Snapshotting hosts file...");
    diag.HostsFile = take(hostsFile, [](const std::string& failure) {
        HostsFileInfo h;
        h.Path = hostsFilePath();
        h.EntriesPreview = {"error: " + failure};
        return h;
    });
}

RunOutcome runDiagnostics(const Options& opts, bool verbose, std::ostream& out, std::ostream& err) {
    // The output path is settled before any test runs, so a time-stamped name
    // reflects the start of the run.
    std::string outputPath = resolveOutputPath(opts.out, opts.overwrite);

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
        runStages(diag, opts, verbose, out);
    } catch (...) {
        // The stages keep their own failures; this is the run itself failing
        // (out of memory while filling the record). What it holds is written.
    }

    logStep(out, verbose, "Building summary...");
    try {
        diag.Summary = collectSummary(diag);
    } catch (...) {
        diag.Summary = Summary{};
        diag.Summary.Status = "error";
        diag.Summary.Issues = {"error: " + unexpectedFailureText(std::current_exception())};
    }

    logStep(out, verbose, "Writing results to YAML...");
    std::optional<std::string> failure;
    try {
        failure = writeYAML(outputPath, diag);
    } catch (...) {
        failure = unexpectedFailureText(std::current_exception());
    }
    if (failure) {
        out.flush();
        err << logPrefix() << "failed to write results: " << *failure << '\n';
        err.flush();
        return {1, "", std::move(diag.Summary)};
    }
    if (verbose) {
        out << "Diagnostics written to " << outputPath << '\n';
        out.flush();
    }
    return {0, outputPath, std::move(diag.Summary)};
}

int velkarodiagMain(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                    const AttendedRunEnd& attended) {
    CommandLine cl = parseCommandLine(args);
    if (cl.exitCode) {
        err << cl.stderrText;
        out << cl.stdoutText;
        out.flush();
        err.flush();
        return *cl.exitCode;
    }
    if (!attended) return runDiagnostics(cl.options, cl.verbose, out, err).exitCode;
    RunOutcome outcome = runDiagnostics(cl.options, true, out, err);
    attended(outcome);
    return outcome.exitCode;
}

}  // namespace velkaro
