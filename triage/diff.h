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

struct ReportDiff {
    std::vector<IssueRef> resolved;   ///< in the old report only, in its order
    std::vector<IssueRef> added;      ///< in the new report only, in its order
    std::vector<IssueRef> unchanged;  ///< in both, in the new report's order
    /// The old report's facts in order, then those only the new one has.
    std::vector<Change> changes;
    /// Reasons to read the comparison with care: other hosts, runs out of order.
    std::vector<std::string> warnings;
};

/// Issues match by code and text (each occurrence once); facts by field.
ReportDiff diffReports(const ReportFacts& oldReport, const ReportFacts& newReport);

std::string diffText(const ReportFacts& oldReport, const ReportFacts& newReport,
                     const ReportDiff& diff, bool colour);

/// The same as a JSON document (`"schema": 1`).
std::string diffJSON(const ReportFacts& oldReport, const ReportFacts& newReport,
                     const ReportDiff& diff);

}  // namespace velkaro::triage
