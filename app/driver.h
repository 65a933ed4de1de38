// The run driver: every stage once, in a fixed order, into one record, then
// the summary and the report file.
#pragma once

#include <chrono>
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

/// At most this many pieces of work run at once, and so at most this many
/// child processes.
inline constexpr std::size_t kParallelWork = 8;

/// The longest a whole run waits for its pieces of work. A piece still running
/// then is left behind: its part of the record says so, and the report is
/// written without it.
inline constexpr std::chrono::seconds kRunTimeLimit{150};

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
    /// The version that `process` in the install folder `dir` prints.
    std::function<std::string(const std::string& process, const std::string& dir)> agentVersion;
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

/// When a run stops waiting for its pieces of work, and the limit it came from.
struct RunDeadline {
    std::chrono::steady_clock::time_point at;
    std::chrono::milliseconds limit{0};

    /// `limit` from now.
    static RunDeadline after(std::chrono::milliseconds limit);
};

/// What a piece still running at the deadline leaves in its part of the
/// record: "did not finish within 150 s".
std::string unfinishedText(std::chrono::milliseconds limit);

/// Runs the stages into `diag` (without the summary and the write). The
/// record must already hold Version, Timestamp and System. Every piece starts
/// at once unless it needs another's result; the record is filled, and the
/// progress lines printed, in the stages' order. A piece that throws, or that
/// has not ended by the deadline, leaves its failure as text in its own part
/// of the record; when filling the record itself fails, every section not yet
/// filled gets that failure. Returns false when some piece may still be
/// running: nothing waits for it, and what it touches stays valid.
bool runStages(Diagnostics& diag, const Options& opts, bool verbose, std::ostream& out,
               const StageWork& work = realStageWork(),
               RunDeadline deadline = RunDeadline::after(kRunTimeLimit));

/// What a run is given beyond its options. Tests shorten the limit or replace
/// pieces of work.
struct RunSettings {
    std::chrono::milliseconds timeLimit = kRunTimeLimit;
    StageWork work = realStageWork();
};

/// How a run ended.
struct RunOutcome {
    /// 0 when the report was written, 1 when it could not be.
    int exitCode = 0;
    /// The file the report was written to: the name chosen at the start, or a
    /// later one when that was taken meanwhile. Empty when nothing was written.
    std::string reportPath;
    /// The run's verdict, as the report has it.
    Summary summary;
    /// A piece of work was still running when the run ended; the process must
    /// end without waiting for it (endProcessNow).
    bool workLeftRunning = false;
};

/// Runs every stage and writes the report, within `settings.timeLimit`. On a
/// failed write, the dated line goes to `err`.
RunOutcome runDiagnostics(const Options& opts, bool verbose, std::ostream& out, std::ostream& err,
                          const RunSettings& settings = RunSettings{});

/// Flushes the streams and ends the process with `exitCode` at once, without
/// waiting for any thread and without running static destructors.
[[noreturn]] void endProcessNow(int exitCode, std::ostream& out, std::ostream& err);

/// Given how a run ended when a person watches a console of the program's
/// own (attended_run.h).
using AttendedRunEnd = std::function<void(const RunOutcome&)>;

/// The process entry, shared by the POSIX and Windows mains: arguments after
/// the program name, UTF-8. With `attended` set, a run prints its progress
/// and closing line whatever the mode, and `attended` is called with its
/// outcome before the exit code is returned (also when a piece of work was
/// left running); help and command-line errors are the same either way.
/// Returns the exit code, or ends the process itself when a piece of work was
/// left running.
int velkarodiagMain(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                    const RunSettings& settings = RunSettings{},
                    const AttendedRunEnd& attended = {});

}  // namespace velkaro
