// The command line: help, usage errors (exit code 2, the help after the
// error line), and file names shown escaped.
#include "triage/cli.h"

#include <gtest/gtest.h>

namespace velkaro::triage {
namespace {

TEST(TriageCommandLine, Help) {
    struct Case {
        std::vector<std::string> args;
        std::string_view help;
    };
    const Case cases[] = {
        {{"-h"}, kTriageHelp},
        {{"--help"}, kTriageHelp},
        {{"help"}, kTriageHelp},
        {{"help", "show"}, kShowHelp},
        {{"help", "diff"}, kDiffHelp},
        {{"show", "-h"}, kShowHelp},
        {{"show", "x.yaml", "--help"}, kShowHelp},
        {{"diff", "--help"}, kDiffHelp},
        {{"help", "summary"}, kSummaryHelp},
        {{"help", "export"}, kExportHelp},
        {{"summary", "--machines", "-h"}, kSummaryHelp},
        {{"export", "--help", "x"}, kExportHelp},
        {{"help", "rules"}, kRulesHelp},
        {{"rules", "--help"}, kRulesHelp},
    };
    for (const Case& c : cases) {
        const TriageRun run = runTriage(c.args, false);
        EXPECT_EQ(run.exitCode, 0) << testing::PrintToString(c.args);
        EXPECT_EQ(run.out, c.help) << testing::PrintToString(c.args);
        EXPECT_EQ(run.err, "");
    }
}

TEST(TriageCommandLine, UsageErrors) {
    struct Case {
        std::vector<std::string> args;
        std::string error;
        std::string_view help;
    };
    const Case cases[] = {
        {{}, "a command is missing: show, diff, summary, export, compare or rules", kTriageHelp},
        {{"summarize", "x"}, "unknown command \"summarize\"", kTriageHelp},
        {{"--format", "json"}, "unknown command \"--format\"", kTriageHelp},
        {{"help", "list"},
         "help takes one command name: show, diff, summary, export, compare or rules",
         kTriageHelp},
        {{"show"}, "show takes one report, not 0", kShowHelp},
        {{"show", "a.yaml", "b.yaml"}, "show takes one report, not 2", kShowHelp},
        {{"diff", "a.yaml"}, "diff takes two reports, OLD and NEW, not 1", kDiffHelp},
        {{"show", "--format"}, "--format needs a value: text or json", kShowHelp},
        {{"show", "--format", "yaml", "a"}, "unknown format \"yaml\"; use text or json", kShowHelp},
        {{"show", "--format=", "a"}, "unknown format \"\"; use text or json", kShowHelp},
        {{"show", "-v", "a"}, "unknown option -v", kShowHelp},
        {{"diff", "--colour", "a", "b"}, "unknown option --colour", kDiffHelp},
        {{"show", "-\x1b[2J"}, "unknown option -\\x1B[2J", kShowHelp},
        {{"show", "--format", "html", "a"}, "unknown format \"html\"; use text or json", kShowHelp},
        {{"show", "--machines", "a"}, "unknown option --machines", kShowHelp},
        {{"rules", "x"}, "rules takes no operands", kRulesHelp},
        {{"rules", "--format", "csv"}, "unknown format \"csv\"; use text or json", kRulesHelp},
        {{"diff", "--out", "x", "a", "b"}, "unknown option --out", kDiffHelp},
        {{"summary"}, "summary takes one or more report files or folders", kSummaryHelp},
        {{"summary", "--format", "yaml", "d"},
         "unknown format \"yaml\"; use text, markdown, csv, json or html",
         kSummaryHelp},
        {{"summary", "--format"},
         "--format needs a value: text, markdown, csv, json or html",
         kSummaryHelp},
        {{"summary", "d", "--out"}, "--out needs a file name", kSummaryHelp},
        {{"summary", "--out=", "d"}, "--out needs a file name", kSummaryHelp},
        {{"summary", "--outfile", "x", "d"}, "unknown option --outfile", kSummaryHelp},
        {{"export"}, "export takes one or more report files or folders", kExportHelp},
        {{"export", "--format", "json", "d"}, "unknown option --format", kExportHelp},
        {{"export", "--machines", "d"}, "unknown option --machines", kExportHelp},
        {{"summary", "--code", "d"},
         "summary takes one or more report files or folders",
         kSummaryHelp},
        {{"summary", "d", "--code"}, "--code needs a finding code", kSummaryHelp},
        {{"summary", "--code=", "d"}, "--code needs a finding code", kSummaryHelp},
        {{"summary", "--status", "fine", "d"},
         "--status needs one of error, warning, ok, cut, other",
         kSummaryHelp},
        {{"summary", "d", "--status"},
         "--status needs one of error, warning, ok, cut, other",
         kSummaryHelp},
        {{"summary", "--host=", "d"},
         "--host needs a host name or a pattern (* and ?)",
         kSummaryHelp},
        {{"summary", "--bom", "d"},
         "--bom is for --format csv (a spreadsheet's UTF-8 mark)",
         kSummaryHelp},
        {{"summary", "--format", "json", "--bom", "d"},
         "--bom is for --format csv (a spreadsheet's UTF-8 mark)",
         kSummaryHelp},
        {{"export", "--code", "x", "d"}, "unknown option --code", kExportHelp},
        {{"show", "--host", "x", "a"}, "unknown option --host", kShowHelp},
    };
    for (const Case& c : cases) {
        const TriageRun run = runTriage(c.args, false);
        EXPECT_EQ(run.exitCode, 2) << testing::PrintToString(c.args);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "velkarotriage: " + c.error + "\n\n" + std::string(c.help));
    }
}

TEST(TriageCommandLine, OperandsAfterTheEndOfOptions) {
    // "--" ends the options: a report may be called "-h".
    const TriageRun run = runTriage({"show", "--", "-h"}, false);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, "velkarotriage: -h: no such file\n");
}

TEST(TriageCommandLine, FileNamesShownEscaped) {
    const TriageRun run = runTriage({"show", "evil\x1b]0;title\x07\n.yaml"}, false);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, "velkarotriage: evil\\x1B]0;title\\x07\\n.yaml: no such file\n");
}

}  // namespace
}  // namespace velkaro::triage
