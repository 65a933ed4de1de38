#include "app/attended_run.h"

#include <gtest/gtest.h>

#include <deque>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "scoped_env.h"
#include "test_support.h"
#include "util/win_command_line.h"

namespace velkaro {
namespace {

TEST(AttendedConsole, OnlyAConsoleOfItsOwnWithAPersonAtItWaits) {
    const struct {
        const char* start;
        ConsoleFacts facts;
        bool attended;
    } cases[] = {
        {"double-click in Explorer", {1, true, false, 1}, true},
        {"double-click, another user's session", {1, true, false, 3}, true},
        {"cmd.exe or PowerShell (console shared)", {2, true, false, 1}, false},
        {"Windows Terminal shell and a pipeline", {3, true, false, 1}, false},
        {"no console at all", {0, false, false, 1}, false},
        {"own console, input redirected", {1, false, false, 1}, false},
        {"own console under LocalSystem", {1, true, true, 1}, false},
        {"own console in session 0 (a service)", {1, true, false, 0}, false},
        {"nothing known (account unknown counts as LocalSystem)", ConsoleFacts{}, false},
        // A script host, Start-Process -WindowStyle Hidden, a hidden logon
        // script: a console of its own, but nobody sees it.
        {"own console, window hidden by the starter", {1, true, false, 1, true}, false},
        {"shared console, window hidden", {2, true, false, 1, true}, false},
        {"minimized (start /min) is still seen", {1, true, false, 1, false}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.start);
        EXPECT_EQ(isAttendedConsole(c.facts), c.attended);
    }
}

TEST(AttendedConsole, VerdictNamesStatusEachIssueAndTheReport) {
    Summary s;
    s.Status = "warning";
    s.Issues = {"Agent process quellbox.exe is not running",
                "DNS lookup of canary.example via 127.0.0.1 failed: timed out"};
    s.Positives = {"Hosts file has no entries"};
    EXPECT_EQ(attendedVerdictText(s, "C:\\Users\\Jörg Lima\\Downloads\\results.yaml"),
              "\nStatus: warning\n"
              "- Agent process quellbox.exe is not running\n"
              "- DNS lookup of canary.example via 127.0.0.1 failed: timed out\n"
              "\nReport: C:\\Users\\Jörg Lima\\Downloads\\results.yaml\n"
              "Send this file to the Velkaro Support Team.\n");
    Summary ok;
    ok.Status = "ok";
    EXPECT_EQ(attendedVerdictText(ok, "/tmp/r.yaml"),
              "\nStatus: ok\n\nReport: /tmp/r.yaml\nSend this file to the Velkaro Support Team.\n");
}

TEST(AttendedConsole, OnlyOAsksForTheFolder) {
    const struct {
        const char* answer;
        bool folder;
    } cases[] = {
        {"o", true},  {"O", true},   {"  o\t", true}, {"", false},   {" ", false},
        {"0", false}, {"oo", false}, {"open", false}, {"no", false}, {"o o", false},
    };
    for (const auto& c : cases) EXPECT_EQ(asksForFolder(c.answer), c.folder) << c.answer;
}

/// The fields Explorer reads from its command line (after the program name):
/// split at commas and equals signs outside double quotes, quotes dropped,
/// white space around each field trimmed.
std::vector<std::string> explorerFields(std::string_view line) {
    std::vector<std::string> fields(1);
    bool quoted = false;
    for (char c : line) {
        if (c == '"') {
            quoted = !quoted;
        } else if (!quoted && (c == ',' || c == '=')) {
            fields.emplace_back();
        } else {
            fields.back() += c;
        }
    }
    for (auto& f : fields) {
        f.erase(0, f.find_first_not_of(" \t"));
        f.erase(f.find_last_not_of(" \t") + 1);
    }
    return fields;
}

TEST(AttendedConsole, ExplorerIsGivenThePathAsOneField) {
    const struct {
        std::string path;
        std::optional<std::string> commandLine;  // nullopt: Explorer is not started
    } cases[] = {
        {"C:\\Users\\ana\\Downloads\\results.yaml",
         "explorer /select, C:\\Users\\ana\\Downloads\\results.yaml"},
        {"C:\\Users\\Ana Lima\\Downloads\\results.yaml",
         "explorer /select, \"C:\\Users\\Ana Lima\\Downloads\\results.yaml\""},
        {"C:\\Users\\Lima, Ana\\Downloads\\results_20240102_030405.yaml",
         "explorer /select, \"C:\\Users\\Lima, Ana\\Downloads\\results_20240102_030405.yaml\""},
        {"C:\\Users\\Jörg\\Downloads\\results.yaml",
         "explorer /select, C:\\Users\\Jörg\\Downloads\\results.yaml"},
        {"\\\\fileserver\\diag$\\PC-17.yaml",
         "explorer /select, \\\\fileserver\\diag$\\PC-17.yaml"},
        // Explorer would split these apart, and nothing quotes them.
        {"C:\\Users\\lima,ana\\Downloads\\results.yaml", std::nullopt},
        {"C:\\data\\a=b\\results.yaml", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const auto args = explorerSelectArguments(c.path);
        ASSERT_EQ(args.has_value(), c.commandLine.has_value());
        if (!args) continue;
        const std::string line = windowsCommandLine("explorer", *args);
        EXPECT_EQ(line, *c.commandLine);
        const auto fields = explorerFields(line.substr(std::string("explorer ").size()));
        EXPECT_EQ(fields, (std::vector<std::string>{"/select", c.path}));
    }
}

/// A console that answers from a script and records what was shown.
struct ScriptedConsole {
    std::deque<std::string> answers;
    std::string shown;
    std::vector<std::vector<std::string>> explorerRuns;
    std::string explorerError;
    std::vector<std::chrono::milliseconds> limits;  // of each wait for a line

    AttendedIO io() {
        AttendedIO io;
        io.write = [this](std::string_view text) { shown += text; };
        io.readLine = [this](std::chrono::milliseconds limit) -> std::optional<std::string> {
            limits.push_back(limit);
            if (answers.empty()) return std::nullopt;
            std::string a = answers.front();
            answers.pop_front();
            shown += "<" + a + ">\n";
            return a;
        };
        io.fullPath = [](const std::string& path) { return "C:\\Users\\ana\\Downloads\\" + path; };
        io.explorer = [this](const std::vector<std::string>& args) {
            explorerRuns.push_back(args);
            return explorerError;
        };
        return io;
    }
};

RunOutcome written(const std::string& path) {
    RunOutcome o;
    o.exitCode = 0;
    o.reportPath = path;
    o.summary.Status = "error";
    o.summary.Issues = {"No default gateway"};
    return o;
}

const std::string kVerdict =
    "\nStatus: error\n- No default gateway\n\nReport: C:\\Users\\ana\\Downloads\\results.yaml\n"
    "Send this file to the Velkaro Support Team.\n";
const std::string kPrompt =
    "\nPress Enter to close this window, or O and Enter to open the folder.\n";

TEST(AttendedConsole, WaitsForTheAnswerAndOpensTheFolderOnO) {
    const std::vector<std::string> select = {"/select,", "C:\\Users\\ana\\Downloads\\results.yaml"};
    const struct {
        const char* name;
        std::deque<std::string> answers;
        std::string explorerError;
        std::string shown;
        size_t explorerRuns;
    } cases[] = {
        {"Enter closes", {""}, "", kVerdict + kPrompt + "<>\n", 0},
        {"input ends, or no answer within the limit", {}, "", kVerdict + kPrompt, 0},
        {"any other answer closes", {"x", "o"}, "", kVerdict + kPrompt + "<x>\n", 0},
        {"O opens the folder, then asks again",
         {"o", " O ", ""},
         "",
         kVerdict + kPrompt + "<o>\n" + kPrompt + "< O >\n" + kPrompt + "<>\n",
         2},
        {"Explorer cannot start",
         {"o", ""},
         "exec: \"explorer\": executable file not found in %PATH%",
         kVerdict + kPrompt + "<o>\n" +
             "Cannot open the folder: exec: \"explorer\": executable file not found in "
             "%PATH%\n" +
             kPrompt + "<>\n",
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedConsole console;
        console.answers = c.answers;
        console.explorerError = c.explorerError;
        finishAttendedRun(written("results.yaml"), console.io());
        EXPECT_EQ(console.shown, c.shown);
        // Every prompt waits 15 minutes at most.
        for (auto limit : console.limits) EXPECT_EQ(limit, std::chrono::minutes(15));
        EXPECT_FALSE(console.limits.empty());
        ASSERT_EQ(console.explorerRuns.size(), c.explorerRuns);
        for (const auto& args : console.explorerRuns) EXPECT_EQ(args, select);
    }
}

TEST(AttendedConsole, APathExplorerWouldSplitIsNamedInstead) {
    ScriptedConsole console;
    console.answers = {"o", ""};
    finishAttendedRun(written("a,b\\results.yaml"), console.io());
    EXPECT_TRUE(console.explorerRuns.empty());
    EXPECT_NE(console.shown.find("<o>\nExplorer cannot be given this path; the folder is "),
              std::string::npos)
        << console.shown;
}

TEST(AttendedConsole, AFailedWriteWaitsWithoutTheFolder) {
    ScriptedConsole console;
    console.answers = {"o", "o"};
    RunOutcome failed;
    failed.exitCode = 1;
    failed.summary.Status = "ok";
    finishAttendedRun(failed, console.io());
    EXPECT_EQ(console.shown, "\nPress Enter to close this window.\n<o>\n");
    EXPECT_TRUE(console.explorerRuns.empty());
    EXPECT_EQ(console.limits, std::vector<std::chrono::milliseconds>{std::chrono::minutes(15)});
}

// The entry with a person watching: the run prints as in monitor mode
// whatever the mode, and the outcome reaches the console before the exit.
TEST(AttendedConsole, TheEntryShowsTheRunAndHandsOnItsOutcome) {
    test::ToolPathDir tools;
    test::installFakeTool(tools.dir(), "nslookup", "");
    test::TempDir agentDir, work;
    const std::string report = (work.path() / "r.yaml").string();
    const std::string unwritable = (work.path() / "missing" / "r.yaml").string();
    const struct {
        std::vector<std::string> mode;
        std::string out;
        int exitCode;
        std::string reportPath;
    } cases[] = {
        {{"-silent"}, report, 0, report},
        {{"-mode", "monitor"}, report, 0, report},
        {{}, unwritable, 1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.out);
        std::vector<std::string> args = {"-out", c.out, "-overwrite"};
        for (const char* loopback :
             {"-internet-host", "127.0.0.1", "-canary", "localhost", "-api-hosts", "",
              "-resolver-targets", "", "-agent-process", "quellbox-test-absent.exe"})
            args.push_back(loopback);
        args.push_back("-agent-dir");
        args.push_back(agentDir.path().string());
        args.insert(args.end(), c.mode.begin(), c.mode.end());
        std::ostringstream out, err;
        std::optional<RunOutcome> seen;
        const int code =
            velkarodiagMain(args, out, err, RunSettings{}, [&](const RunOutcome& o) { seen = o; });
        EXPECT_EQ(code, c.exitCode);
        ASSERT_TRUE(seen.has_value());
        EXPECT_EQ(seen->exitCode, c.exitCode);
        EXPECT_EQ(seen->reportPath, c.reportPath);
        EXPECT_FALSE(seen->summary.Status.empty());
        EXPECT_EQ(out.str().rfind("Collecting network configuration (ipconfig)...\n", 0), 0u)
            << out.str();
        const std::string closing = "Diagnostics written to " + report + "\n";
        EXPECT_EQ(out.str().ends_with(closing), c.exitCode == 0) << out.str();
        EXPECT_EQ(err.str().find("failed to write results: ") != std::string::npos, c.exitCode == 1)
            << err.str();
    }

    // Help ends before any run: nothing to wait for.
    std::ostringstream out, err;
    bool called = false;
    EXPECT_EQ(
        velkarodiagMain({"/?"}, out, err, RunSettings{}, [&](const RunOutcome&) { called = true; }),
        0);
    EXPECT_FALSE(called);
}

}  // namespace
}  // namespace velkaro
