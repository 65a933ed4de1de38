// The command line of velkarotriage: `show`, `diff`, `summary`, `export` and
// the help.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velkaro::triage {

/// What one invocation printed and how it ended: 0 done, 1 an input could not
/// be read, 2 a usage error (the help follows the error line).
struct TriageRun {
    int exitCode = 0;
    std::string out;  ///< for standard output
    std::string err;  ///< for standard error
};

/// Runs velkarotriage with `args` (the arguments after the program name,
/// UTF-8); `colour` allows ANSI colour in text output; `progress` shows how
/// many of many reports have been read on standard error (written at once,
/// not into `err`).
TriageRun runTriage(const std::vector<std::string>& args, bool colour, bool progress = false);

/// The whole program: runTriage with colour when standard output is a
/// terminal and NO_COLOR is not set, its output written to the standard
/// streams. Exit code 1 also when the output could not be written.
int triageMain(const std::vector<std::string>& args);

extern const std::string_view kTriageHelp;
extern const std::string_view kShowHelp;
extern const std::string_view kDiffHelp;
extern const std::string_view kSummaryHelp;
extern const std::string_view kExportHelp;
extern const std::string_view kCompareHelp;
extern const std::string_view kRulesHelp;

}  // namespace velkaro::triage
