// What support takes from one report: its identity, the issues with their
// codes and the evidence behind each, and the facts looked at first. Small
// next to the report it comes from, so that many can be kept while the
// reports themselves are dropped; `show`, `diff` and roll-ups over many
// reports all start from it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "report/records.h"
#include "triage/report_reader.h"
#include "triage/rules.h"

namespace velkaro::triage {

/// One named value: a fact of the report, or one piece of evidence behind an
/// issue. Values are texts as the report holds them (any bytes).
struct Fact {
    /// Stable name, the key in JSON and what `diff` matches on; a list entry
    /// carries its entry's name in brackets: `dns_servers[Wi-Fi]`.
    std::string field;
    /// How plain text names it: "DNS servers Wi-Fi".
    std::string label;
    std::string value;
};

struct Issue {
    std::string code;  ///< issueCode of the text
    std::string text;
    /// The issuer of the certificate a failed TLS probe was presented, when
    /// the issue names one.
    std::string interceptor;
    std::vector<Fact> evidence;
};

/// A socket on loopback port 53 and who holds it.
struct Listener {
    std::string proto;
    std::string address;
    int64_t pid = 0;
    std::string process;  ///< empty when unknown
    bool agent = false;
};

/// One adapter's DNS servers.
struct AdapterServers {
    std::string adapter;
    std::vector<std::string> servers;
    bool differsFromPrimary = false;
};

struct ReportFacts {
    std::string file;
    std::string hostname;
    std::string timestamp;  ///< as the report writes it (RFC 3339, UTC)
    TimePoint time{};
    std::string version;
    /// Set when the report is of another collector version than this reader's.
    std::string versionWarning;
    std::string status;
    /// Why the report ends early when it was cut short (then the rest holds
    /// what was read before the end); empty for a whole report.
    std::string cut;
    /// What the rules found, most severe first.
    std::vector<Finding> findings;
    std::vector<Issue> issues;
    std::vector<std::string> positives;

    // Kept as values for roll-ups over many reports.
    bool agentRunning = false;
    std::string agentVersion;
    std::string defaultGateway;
    std::vector<AdapterServers> dnsServers;
    std::string proxy;  ///< what proxy is in use: a description, "none" or "detection failed"
    std::vector<Listener> loopback53;
    std::vector<std::string> interceptors;  ///< each issuer named by the issues, once, in order

    /// The facts support looks at first, in reading order, each field once.
    std::vector<Fact> facts;
};

/// The report version this reader reads as its own.
std::string_view readerVersion();

/// The warning line for a report of `version`; empty for the reader's own.
std::string versionWarning(std::string_view version);

/// Extracts the facts of a report read from `file`; a fact whose keys the
/// report does not hold reads "not in report".
ReportFacts extractFacts(const Diagnostics& diag, const std::string& file,
                         const KeysPresent& keys = KeysPresent::all());

/// The facts of the report file at `path`, or why it could not be read. The
/// record itself is dropped as soon as the facts are taken, so that many
/// reports can be read (on several threads at once) while only their facts
/// are kept.
struct LoadedFacts {
    bool ok = false;
    /// Not ok, but cut short: `facts` holds what was read (its `cut` says where).
    bool cut = false;
    ReportFacts facts;
    std::string error;  ///< one line, without the file name (see LoadedReport)
};
LoadedFacts loadFacts(const std::string& path, const ReadLimits& limits = {});

}  // namespace velkaro::triage
