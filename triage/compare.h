// Two weeks of a fleet side by side: per finding code the machines fixed, newly
// failing and still failing, and the machines seen on one side only. Each
// side is report files and folders, or a JSON Lines export made earlier.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "triage/fleet.h"

namespace velkaro::triage {

/// The reports of the lines of `export` (JSON Lines), named `source` in
/// messages; a line that is no export line is unreadable ("SOURCE line N: ...").
ReadReports parseExportLines(std::string_view text, const std::string& source);

/// Whether `path` names a JSON Lines export rather than a report or folder:
/// a file ending in .jsonl, .ndjson or .json (any case).
bool isExportFile(std::string_view path);

struct FleetComparison {
    struct Side {
        std::string source;  ///< the operand, as given
        FleetSummary summary;
    };
    struct CodeRow {
        std::string code;
        std::vector<std::string> fixed;         ///< failing before, not now (sorted names)
        std::vector<std::string> newlyFailing;  ///< failing now, not before
        std::vector<std::string> stillFailing;  ///< both times
    };
    Side old, now;
    /// Every code of a machine seen on both sides, by code. Machines seen on
    /// one side only are in none of the lists.
    std::vector<CodeRow> codes;
    std::vector<std::string> onlyOld, onlyNew;  ///< machine names, sorted
};

/// Compares the machines of two roll-ups (matched by machineKey).
FleetComparison compareFleets(FleetComparison::Side old, FleetComparison::Side now);

std::string compareText(const FleetComparison& c);
std::string compareMarkdown(const FleetComparison& c);
/// One row per machine and category: code, category (fixed, newly_failing,
/// still_failing, only_old, only_new), machine, file before, file now.
std::string compareCSV(const FleetComparison& c);
std::string compareJSON(const FleetComparison& c);
std::string compareHTML(const FleetComparison& c);

}  // namespace velkaro::triage
