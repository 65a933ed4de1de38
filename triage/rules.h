// The finding rules: one table of small functions over the report record,
// each with a stable code, a severity, what it checks and one next step. The
// summary's own issue lines are rows of the same table; `show`, `diff`,
// `summary`, `export`, `rules`, the README and the tests all walk it. A rule
// reads the record's fields, never a sentence another part wrote, and never
// fires from a key the report does not hold.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "report/records.h"
#include "triage/report_reader.h"

namespace velkaro::triage {

enum class Severity { Error, Warning, Info };

/// "error", "warning", "info".
std::string_view severityName(Severity s);

/// One report key a finding rests on and its value as the report holds it.
struct Evidence {
    std::string key;  ///< dotted path: `dns.loopback_lookup.error`, `apis[0].host`
    std::string value;
    bool operator==(const Evidence&) const = default;
};

struct Finding {
    std::string code;
    Severity severity = Severity::Warning;
    std::string_view title;  ///< the rule's own text, which lives as long as the program
    /// What identifies the same check in another report (an adapter, an
    /// address, a process, a host name); none for a check of the whole machine.
    std::optional<std::string> subject;
    std::vector<Evidence> evidence;  ///< never empty
    std::string_view nextStep;
};

/// What a rule is handed: the record and which of its keys the report holds.
struct ReportView {
    const Diagnostics& diag;
    const KeysPresent& keys;
};

struct Rule {
    std::string_view code;
    Severity severity;
    std::string_view title;
    std::string_view checks;    ///< what it checks, one line
    std::string_view nextStep;  ///< what to do, one line
    /// Adds the rule's findings (subject and evidence; the rest comes from the row).
    void (*judge)(const ReportView& report, std::vector<Finding>& out);
};

/// The table, in the order `rules` prints it.
std::span<const Rule> findingRules();

/// Every rule on one report: most severe first, then in table order.
std::vector<Finding> judgeReport(const Diagnostics& diag, const KeysPresent& keys);

/// The `velkarotriage rules` output.
std::string rulesText();
std::string rulesJSON();

}  // namespace velkaro::triage
