// The run driver: every stage once, in a fixed order, into one record, then
// the summary and the report file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "app/options.h"
#include "report/records.h"

namespace velkaro {

/// Writes `msg` and a line feed to `out` when `enabled`; nothing otherwise.
void logStep(std::ostream& out, bool enabled, const std::string& msg);

/// How a run ended, for the process entry to show.
struct RunOutcome {
    /// The process exit code: 0 when the report was written, 1 when it could
    /// not be (after the dated line on `err`).
    int exitCode = 0;
    /// The file the report was written to; empty when none was.
    std::string reportPath;
    Summary summary;
};

/// Runs every stage and writes the report.
RunOutcome runDiagnostics(const Options& opts, bool verbose, std::ostream& out, std::ostream& err);

/// At most this many pieces of work run at once, and so at most this many
/// child processes.
inline constexpr std::size_t kParallelWork = 8;

/// The pieces a run is made of, each of which may run alongside the others.
/// realStageWork() gives the real collectors; tests replace single pieces.
struct StageWork {
    std::function<void(NetworkDiagnostics&)> ipconfig;
    std::function<std::vector<RegistryDNS>()> registryDNS;
    std::function<CommandResult(const std::string& target)> ping;
    /// The first system lookup of the canary.
    std::function<DNSTestResult(const std::string& fqdn)> systemLookup;
    std::function<DNSTestResult(const std::string& fqdn)> loopbackLookup;
    std::function<DNSTestResult(const std::string& fqdn, const std::string& server)> upstreamLookup;
    /// The later, separate lookup of the canary; also each API host's lookup.
    std::function<DNSTestResult(const std::string& fqdn)> lookup;
    std::function<bool(const std::string& process)> agentRunning;
    std::function<std::string(const std::string& process)> agentVersion;
    std::function<AgentArtifacts(const std::string& dir)> artifacts;
    std::function<TLSConnectivity(const std::string& address, const std::string& serverName,
                                  int64_t port)>
        tlsProbe;
    std::function<CommandResult(const std::string& proto)> netstat;
    std::function<CommandResult()> taskList;
    std::function<ProxyWinHTTP()> winHTTPProxy;
    std::function<ProxyWinINET()> winINETProxy;
    std::function<ProxyEnv()> proxyEnv;
    std::function<HostsFileInfo()> hostsFile;
};

StageWork realStageWork();

/// Runs the stages into `diag` (without the summary and the write). The
/// record must already hold Version, Timestamp and System. Every piece starts
/// at once unless it needs another's result; the record is filled, and the
/// progress lines printed, in the stages' order. A piece that throws leaves
/// its failure as text in its own part of the record.
void runStages(Diagnostics& diag, const Options& opts, bool verbose, std::ostream& out,
               const StageWork& work = realStageWork());

/// Given how a run ended when a person watches a console of the program's
/// own (attended_run.h).
using AttendedRunEnd = std::function<void(const RunOutcome&)>;

/// The process entry, shared by the POSIX and Windows mains: arguments after
/// the program name, UTF-8. With `attended` set, a run prints its progress
/// and closing line whatever the mode, and `attended` is called with its
/// outcome before the exit code is returned; help and command-line errors are
/// the same either way.
int velkarodiagMain(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                    const AttendedRunEnd& attended = {});

}  // namespace velkaro
