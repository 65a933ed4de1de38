#include "app/driver.h"

#include <chrono>
#include <cstdio>
#include <ctime>

#include "app/output_path.h"
#include "host/host.h"
#include "netconfig/netconfig.h"
#include "probes/probes.h"
#include "report/summary.h"
#include "report/yaml_writer.h"
#include "util/sys.h"

namespace velkaro {

namespace {

constexpr const char* kReportVersion = "1.05";
constexpr const char* kDefaultUpstream = "8.8.8.8";

/// "YYYY/MM/DD HH:MM:SS " in local time, the prefix of the fatal log line.
std::string logPrefix() {
    auto lt = sys::localTime(std::time(nullptr));
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S ", &lt.tm);
    return buf;
}

}  // namespace

void logStep(std::ostream& out, bool enabled, const std::string& msg) {
    if (!enabled) return;
    out << msg << '\n';
    out.flush();
}

void runStages(Diagnostics& diag, const Options& opts, bool verbose, std::ostream& out) {
    auto targets = parseResolverTargets(opts.resolverTargets);
    std::string upstream = targets.empty() ? kDefaultUpstream : targets.front().Address;
    NetworkDiagnostics& net = diag.Network;

    logStep(out, verbose, "Collecting network configuration (ipconfig)...");
    collectIPConfig(net);

    logStep(out, verbose, "Reading registry DNS settings...");
    net.RegistryDNS = collectRegistryDNS();
    net.DefaultGateway = collectDefaultGateway(net);

    if (!net.DefaultGateway.empty()) {
        logStep(out, verbose, "Pinging default gateway...");
        net.GatewayPing = pingHost(net.DefaultGateway);
    } else {
        net.GatewayPing = gatewayPingPlaceholder();
    }

    logStep(out, verbose, "Pinging internet host...");
    net.InternetHost = opts.internetHost;
    net.InternetPing = pingHost(opts.internetHost);

    logStep(out, verbose, "Testing DNS lookups...");
    diag.DNS = collectDNSLookups(opts.canary, upstream);

    logStep(out, verbose, "Checking agent process...");
    diag.Agent = collectAgentStatus(opts.agentProcess, targets, upstream);

    logStep(out, verbose, "Validating agent artifacts on disk and event logs...");
    diag.Artifacts = collectAgentArtifacts(opts.agentDir);
    diag.Artifacts.CollectorVersion = diag.Version;

    logStep(out, verbose, "Testing API DNS + TLS connectivity...");
    diag.APIs = collectAPIReachability(opts.apiHosts);

    logStep(out, verbose, "Testing resolver TLS connectivity...");
    diag.Resolvers = collectResolverTLS(targets);

    logStep(out, verbose, "Inspecting loopback :53 listeners...");
    net.Loopback53 = collectLoopback53Listeners(opts.agentProcess);

    logStep(out, verbose, "Checking system proxy (WinHTTP/WinINET/env)...");
    diag.Proxy = collectProxySettings();

    logStep(out, verbose, "Snapshotting hosts file...");
    diag.HostsFile = collectHostsFileInfo();
}

int runDiagnostics(const Options& opts, bool verbose, std::ostream& out, std::ostream& err) {
    // The output path is settled before any test runs, so a time-stamped name
    // reflects the start of the run.
    std::string outputPath = resolveOutputPath(opts.out, opts.overwrite);

    Diagnostics diag;
    diag.Version = kReportVersion;
    diag.Timestamp =
        std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
    diag.System = collectSystemInfo();

    runStages(diag, opts, verbose, out);

    logStep(out, verbose, "Building summary...");
    diag.Summary = collectSummary(diag);

    logStep(out, verbose, "Writing results to YAML...");
    if (auto failure = writeYAML(outputPath, diag)) {
        out.flush();
        err << logPrefix() << "failed to write results: " << *failure << '\n';
        err.flush();
        return 1;
    }
    if (verbose) {
        out << "Diagnostics written to " << outputPath << '\n';
        out.flush();
    }
    return 0;
}

int velkarodiagMain(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    CommandLine cl = parseCommandLine(args);
    if (cl.exitCode) {
        err << cl.stderrText;
        out << cl.stdoutText;
        out.flush();
        err.flush();
        return *cl.exitCode;
    }
    return runDiagnostics(cl.options, cl.verbose, out, err);
}

}  // namespace velkaro
