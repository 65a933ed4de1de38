// Many reports at once, one per machine of a fleet: finding the report files
// under folders, reading them on every core, and the roll-up `summary` prints
// (machines per status and per issue code, TLS interceptors, agent versions).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "report/records.h"
#include "triage/report_facts.h"

namespace velkaro::triage {

/// Each text a roll-up keeps of a report (host name, issue text, issuer, ...)
/// is cut to this many bytes, with kCutMark after it: a person reads no more,
/// and a file holding a 60 MiB host name cannot make every output huge.
inline constexpr size_t kKeptText = 256;
inline constexpr std::string_view kCutMark = "\u2026[cut]";

/// At most this many issues (beyond those, one more of each code not yet
/// kept), issuers, DNS servers and :53 processes are kept of one report.
inline constexpr size_t kKeptItems = 1000;

/// `text` as a roll-up keeps it: whole when short, else its first kKeptText
/// bytes (never half a UTF-8 character) and kCutMark.
std::string keptText(std::string_view text);

/// What a roll-up and the JSON Lines export keep of one report: a few hundred
/// bytes, so that tens of thousands fit in memory while the reports do not.
struct FleetReport {
    struct IssueText {
        std::string code;
        std::string text;
    };
    std::string file;
    std::string hostname;
    std::string timestamp;
    TimePoint time{};
    /// The report's status; "cut" for a report cut short.
    std::string status;
    std::string cut;  ///< why the report ends early, when it was cut short
    std::vector<IssueText> issues;
    size_t moreIssues = 0;  ///< issues past kKeptItems that were not kept
    struct FindingRef {
        std::string code;
        Severity severity = Severity::Warning;
        std::optional<std::string> subject;
    };
    std::vector<FindingRef> findings;  ///< most severe first
    /// Each issuer a failed TLS probe (API or resolver) was presented a
    /// certificate of, once, in reading order.
    std::vector<std::string> interceptors;
    std::string agentVersion;  ///< empty when the report names none
    bool agentRunning = false;
    std::string defaultGateway;           ///< empty when there is none
    std::vector<std::string> dnsServers;  ///< of all adapters, each once, in order
    std::string proxy;                    ///< empty when no proxy is in use
    /// The process of each loopback :53 socket, each once ("pid N" when unknown).
    std::vector<std::string> loopback53Processes;
};

/// Keeps what FleetReport holds of `facts`.
FleetReport fleetReport(const ReportFacts& facts);

/// How many issues the report had.
inline size_t issueCount(const FleetReport& r) { return r.issues.size() + r.moreIssues; }

/// What makes two reports one machine: the host name without letter case
/// (Windows host names have none), or for a report without a host name its
/// file, so that each such report is a machine of its own.
std::string machineKey(const FleetReport& r);

/// The machine as outputs name it: its host name, or its file when it has none.
const std::string& machineName(const FleetReport& r);

/// The finding codes of a machine, each once, most severe first.
std::vector<std::string> machineCodes(const FleetReport& r);

/// `glob` (`*` any run, `?` one character) matches all of `text`, without
/// letter case (ASCII).
bool globMatches(std::string_view glob, std::string_view text);

/// Which machines a roll-up covers: those with a finding of any of `codes` (all when
/// empty), the status `status` (any when empty) and a name `host` matches
/// (any when empty).
struct MachineFilter {
    std::vector<std::string> codes;
    std::string status;
    std::string host;
    bool empty() const { return codes.empty() && status.empty() && host.empty(); }
    bool matches(const FleetReport& r) const;
    /// "code agent-not-running or api-tls-failed, status error, host PC-*".
    std::string describe() const;
};

/// A file or folder that could not be read, and why (one line).
struct Unreadable {
    std::string file;
    std::string error;
};

/// The report files named by `paths`: a file as it is (whatever its name), a
/// folder searched recursively for `*.yaml` and `*.yml` (any case). Folders
/// are listed in byte order of their entries' names, so the order is the same
/// on every platform and run; links to folders are not followed (a link loop
/// cannot hang the search). Paths are shown as given, joined by the separator
/// the operand uses ('\' only when it holds one, else '/').
struct FoundReports {
    /// Each file once: a file reached again (by another operand, a link or
    /// `..`) is left out the second time, compared by its real path.
    std::vector<std::string> files;
    std::vector<Unreadable> unreadable;  ///< paths that do not exist, folders that cannot be listed
};
FoundReports findReports(const std::vector<std::string>& paths);

/// Called on the calling thread now and then while reports are read, and
/// once at the end: reports read so far, reports in all.
using Progress = std::function<void(size_t done, size_t total)>;

/// Each file read (loadFacts) by `threads` threads at once (0: one per core;
/// fewer when the system cannot start as many, and with none on the calling
/// thread), files larger than kLargeReportBytes one at a time, so that a few huge
/// files cannot be held at once. The result is in the order of `files`
/// whatever the threads' timing. A report cut short is both a report (status
/// "cut") and unreadable (with the reason).
inline constexpr int64_t kLargeReportBytes = 4 * 1024 * 1024;
struct ReadReports {
    std::vector<FleetReport> reports;
    std::vector<Unreadable> unreadable;
};
ReadReports readReports(const std::vector<std::string>& files, unsigned threads = 0,
                        const Progress& progress = {});

/// The roll-up over the reports of many machines. A machine is its host name
/// (machineKey); of several reports of one machine the one with the latest
/// timestamp counts (on equal timestamps the one whose file name sorts
/// first), the others are superseded. With a filter, only the machines it
/// matches (and their superseded reports) are counted and listed.
struct FleetSummary {
    struct CodeRow {
        std::string code;
        Severity severity = Severity::Warning;
        size_t machines = 0;
        std::vector<std::string> hosts;  ///< all of them, sorted
    };
    struct CountRow {
        std::string name;
        size_t machines = 0;
    };
    size_t reports = 0;  ///< read
    std::vector<Unreadable> unreadable;
    std::vector<FleetReport> superseded;  ///< by file name
    size_t ok = 0, warning = 0, error = 0;
    size_t cut = 0;    ///< machines whose latest report was cut short
    size_t other = 0;  ///< machines whose status is none of the above
    MachineFilter filter;
    size_t allMachines = 0;  ///< machines before the filter
    /// Machines per finding code: most severe first, then most machines,
    /// then by code. The issue-code counts of every format are this table.
    std::vector<CodeRow> issues;
    std::vector<CountRow> interceptors;  ///< most machines first, then by issuer
    /// Machines per version of a running agent (empty name: version unknown),
    /// most first, then by version.
    std::vector<CountRow> agentVersions;
    size_t noAgent = 0;                 ///< machines whose agent is not running
    std::vector<FleetReport> machines;  ///< the reports that count, by host name
};
FleetSummary summarizeFleet(std::vector<FleetReport> reports, std::vector<Unreadable> unreadable,
                            const MachineFilter& filter = {});

/// `part` of `whole` as a fraction rounded to three decimals, halves up
/// (1 of 3: 0.333, 2 of 3: 0.667); 0 when whole is 0.
double shareOf(size_t part, size_t whole);

/// `part` of `whole` in whole percent, halves up (1 of 8: 13); 0 when whole is 0.
size_t percentOf(size_t part, size_t whole);

}  // namespace velkaro::triage
