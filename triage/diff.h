// `velkarotriage diff`: what changed between two runs, usually of one machine
// before and after a change.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "triage/report_facts.h"

namespace velkaro::triage {

struct IssueRef {
    std::string code;
    std::string text;
};

/// One fact whose value differs; nullopt where a report does not have it.
struct Change {
    std::string field;
    std::string label;
    std::optional<std::string> oldValue;
    std::optional<std::string> newValue;
};

/// One check in either report: a finding matched by code and subject.
struct FindingChange {
    std::string code;
    Severity severity = Severity::Warning;
    std::optional<std::string> subject;
    /// Still failing, with other evidence than before.
    bool reasonChanged = false;
    std::vector<Evidence> oldEvidence;  ///< empty for a new finding
    std::vector<Evidence> newEvidence;  ///< empty for a fixed one
};

struct ReportDiff {
    std::vector<FindingChange> fixed;         ///< in the old report only, in its order
    std::vector<FindingChange> newFindings;   ///< in the new report only, in its order
    std::vector<FindingChange> stillFailing;  ///< in both, in the new report's order
    std::vector<IssueRef> resolved;   ///< in the old report only, in its order
    std::vector<IssueRef> added;      ///< in the new report only, in its order
    std::vector<IssueRef> unchanged;  ///< in both, in the new report's order
    /// The old report's facts in order, then those only the new one has.
    std::vector<Change> changes;
    /// Reasons to read the comparison with care: other hosts, runs out of order.
    std::vector<std::string> warnings;
};

/// Findings match by code and subject, issues by code and text (each
/// occurrence once); facts by field.
ReportDiff diffReports(const ReportFacts& oldReport, const ReportFacts& newReport);

std::string diffText(const ReportFacts& oldReport, const ReportFacts& newReport,
                     const ReportDiff& diff, bool colour);

/// The same as a JSON document (`"schema": 1`).
std::string diffJSON(const ReportFacts& oldReport, const ReportFacts& newReport,
                     const ReportDiff& diff);

}  // namespace velkaro::triage
