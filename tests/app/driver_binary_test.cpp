// Runs the built program as a customer would, against loopback targets only,
// with a search path that holds nothing but the stand-ins a test puts there.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include "scoped_env.h"
#include "test_support.h"
#include "util/process.h"

namespace velkaro {
namespace {

using test::TempDir;

const std::vector<std::string> kLoopbackTargets = {"-internet-host",    "127.0.0.1",
                                                   "-canary",           "localhost",
                                                   "-api-hosts",        "localhost",
                                                   "-resolver-targets", "127.0.0.1=localhost",
                                                   "-agent-process",    "quellbox-test-absent.exe"};

CommandResult runProgram(const TempDir& tools, std::vector<std::string> args) {
    test::ScopedSearchPath path(tools.path());
    args.insert(args.end(), kLoopbackTargets.begin(), kLoopbackTargets.end());
    return runCommand(test::binaryPath().string(), args);
}

const std::vector<std::string> kStagesWithoutGateway = {
    "Collecting network configuration (ipconfig)...",
    "Reading registry DNS settings...",
    "Pinging internet host...",
    "Testing DNS lookups...",
    "Checking agent process...",
    "Validating agent artifacts on disk and event logs...",
    "Testing API DNS + TLS connectivity...",
    "Testing resolver TLS connectivity...",
    "Inspecting loopback :53 listeners...",
    "Checking system proxy (WinHTTP/WinINET/env)...",
    "Snapshotting hosts file...",
    "Building summary...",
    "Writing results to YAML...",
};

std::string joinLines(const std::vector<std::string>& lines) {
    std::string s;
    for (const auto& l : lines) s += l + "\n";
    return s;
}

TEST(ProgramRun, SilentModePrintsNothingAndWritesTheReport) {
    TempDir tools, work;
    auto report = (work.path() / "r.yaml").string();
    auto r = runProgram(tools, {"-out", report});
    EXPECT_EQ(r.ExitCode, 0) << r.Error << r.Stderr;
    EXPECT_EQ(r.Stdout, "");
    EXPECT_EQ(r.Stderr, "");
    auto text = test::readFileBytes(report);
    EXPECT_EQ(text.rfind("version: \"1.05\"\n", 0), 0u) << text.substr(0, 200);
    EXPECT_EQ(text.find('\r'), std::string::npos);
}

TEST(ProgramRun, MonitorModeAnnouncesEveryStageInOrder) {
    TempDir tools, work;
    auto report = (work.path() / "r.yaml").string();
    // No ipconfig on the path: no gateway, so no gateway ping line.
    auto r = runProgram(tools, {"-monitor", "-out", report});
    EXPECT_EQ(r.ExitCode, 0) << r.Error << r.Stderr;
    EXPECT_EQ(r.Stdout,
              joinLines(kStagesWithoutGateway) + "Diagnostics written to " + report + "\n");
    EXPECT_EQ(r.Stderr, "");
}

TEST(ProgramRun, MonitorModeWithAGatewayPingsItAndPrintsFourteenLines) {
    TempDir tools, work;
    // Only the stand-in ping is on the path: the gateway is never really pinged.
    test::installFakeTool(tools.path(), "ipconfig",
                          "\r\nWindows IP Configuration\r\n\r\n"
                          "Ethernet adapter Ethernet:\r\n\r\n"
                          "   IPv4 Address. . . . . . . . . . . : 127.0.0.2(Preferred) \r\n"
                          "   Default Gateway . . . . . . . . . : 203.0.113.1\r\n");
    test::installFakeTool(tools.path(), "ping",
                          "Reply from 127.0.0.1: bytes=32 time<1ms TTL=128\r\n");
    auto report = (work.path() / "r.yaml").string();
    auto r = runProgram(tools, {"-monitor", "-out", report});
    EXPECT_EQ(r.ExitCode, 0) << r.Error << r.Stderr;
    auto expected = kStagesWithoutGateway;
    expected.insert(expected.begin() + 2, "Pinging default gateway...");
    EXPECT_EQ(r.Stdout, joinLines(expected) + "Diagnostics written to " + report + "\n");
    auto text = test::readFileBytes(report);
    EXPECT_NE(text.find("default_gateway: 203.0.113.1\n"), std::string::npos) << text;
}

TEST(ProgramRun, UnwritableReportEndsWithTheDatedLineAndExitCode1) {
    TempDir tools, work;
    auto report = (work.path() / "no-such-dir" / "r.yaml").string();
    for (bool monitor : {false, true}) {
        std::vector<std::string> args = {"-out", report};
        if (monitor) args.insert(args.begin(), "-monitor");
        auto r = runProgram(tools, args);
        EXPECT_EQ(r.ExitCode, 1) << r.Error;
        // Every stage still ran; only the closing line is missing.
        EXPECT_EQ(r.Stdout, monitor ? joinLines(kStagesWithoutGateway) : "");
        static const std::regex dated(
            R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} failed to write results: [^\n]+\n)");
        EXPECT_TRUE(std::regex_match(r.Stderr, dated)) << r.Stderr;
        EXPECT_NE(r.Stderr.find("r.yaml"), std::string::npos) << r.Stderr;
    }
}

// A piece of work that never returns (here the agent folder check, in a build
// of the program with a 3 s limit): the process still prints every line,
// writes the report with that piece's part saying so, and ends, without
// waiting for the thread that is stuck.
TEST(ProgramRun, APieceThatNeverReturnsEndsTheRunAtItsLimit) {
    TempDir tools, work;
    auto report = (work.path() / "r.yaml").string();
    test::ScopedSearchPath path(tools.path());
    std::vector<std::string> args = {"3000", "-monitor", "-out", report};
    args.insert(args.end(), kLoopbackTargets.begin(), kLoopbackTargets.end());
    const auto start = std::chrono::steady_clock::now();
    CommandResult r = runCommand(VELKARO_STUCK_RUN_PATH, args);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(r.ExitCode, 0) << r.Error << r.Stderr;
    EXPECT_LT(took, std::chrono::seconds(30));
    EXPECT_EQ(r.Stdout,
              joinLines(kStagesWithoutGateway) + "Diagnostics written to " + report + "\n");
    EXPECT_EQ(r.Stderr, "");
    const std::string text = test::readFileBytes(report);
    const size_t artifacts = text.find("\nagent_artifacts:\n");
    ASSERT_NE(artifacts, std::string::npos) << text;
    EXPECT_NE(text.find("error: did not finish within 3 s", artifacts), std::string::npos)
        << text.substr(artifacts);
    EXPECT_EQ(text.find("Agent files present"), std::string::npos);
}

TEST(ProgramRun, ReportThatIsADirectoryFailsCleanly) {
    TempDir tools, work;
    auto r = runProgram(tools, {"-overwrite", "-out", work.path().string()});
    EXPECT_EQ(r.ExitCode, 1) << r.Stdout;
    EXPECT_NE(r.Stderr.find("failed to write results: "), std::string::npos) << r.Stderr;
}

}  // namespace
}  // namespace velkaro
