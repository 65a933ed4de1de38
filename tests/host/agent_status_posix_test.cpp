// The agent stage against fake tools on PATH.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "fake_tools_posix.h"
#include "host/agent_status.h"
#include "host/host.h"

namespace velkaro {
namespace {

using namespace std::chrono_literals;
using test::FakeTools;
using test::readTestData;

/// A tasklist that lists the agent only when asked with exactly the
/// two arguments "/FI" and "IMAGENAME eq <expected>".
void fakeTaskList(FakeTools& tools, const std::string& expected) {
    tools.printer("tasklist.match", readTestData("agent/tasklist-filter-match.txt"));
    tools.printer("tasklist.none", readTestData("agent/tasklist-filter-no-match.txt"));
    const auto dir = tools.dir().string();
    tools.script("tasklist", "if [ $# -eq 2 ] && [ \"$1\" = /FI ] && [ \"$2\" = " +
                                 FakeTools::shQuote("IMAGENAME eq " + expected) + " ]; then exec " +
                                 FakeTools::shQuote(dir + "/tasklist.match") + "; fi\nexec " +
                                 FakeTools::shQuote(dir + "/tasklist.none"));
}

/// An agent that prints `version` only for the single argument "--version".
void fakeAgent(FakeTools& tools, const std::string& name, const std::string& version) {
    tools.printer(name + ".version", version);
    tools.script(name, "if [ $# -eq 1 ] && [ \"$1\" = --version ]; then exec " +
                           FakeTools::shQuote(tools.dir().string() + "/" + name + ".version") +
                           "; fi\necho \"unexpected arguments: $*\"\nexit 9");
}

const RunLimits kShortLimits{300ms, 100ms};

TEST(IsProcessRunning, AsksTaskListWithOneFilterArgument) {
    FakeTools tools;
    fakeTaskList(tools, "quellbox.exe");
    EXPECT_TRUE(isProcessRunning("quellbox.exe"));
    EXPECT_FALSE(isProcessRunning("other.exe"));
}

TEST(IsProcessRunning, NamesWithSpacesAndQuotesStayInsideTheFilter) {
    FakeTools tools;
    tools.argEcho("tasklist");
    // The echo shows the name inside the one filter argument, unquoted.
    for (const std::string name :
         {"my agent.exe", "quell\"box.exe", "it's.exe", "$(reboot)", "a\\\"b"})
        EXPECT_TRUE(isProcessRunning(name)) << name;
}

TEST(IsProcessRunning, FailuresAnswerFalse) {
    {
        FakeTools tools;  // no tasklist on PATH
        EXPECT_FALSE(isProcessRunning("quellbox.exe"));
    }
    {
        FakeTools tools;
        tools.printer("tasklist", readTestData("agent/tasklist-filter-match.txt"), "", 1);
        EXPECT_FALSE(isProcessRunning("quellbox.exe"));
    }
    {
        FakeTools tools;
        tools.script("tasklist", "echo quellbox.exe\nexec /bin/sleep 30");
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(isProcessRunning("quellbox.exe", kShortLimits));
        EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
    }
}

TEST(GetAgentVersion, RunsTheAgentWithVersionFlag) {
    const struct {
        const char* name;
        std::string printed;
        std::string want;
    } cases[] = {
        {"quellbox.exe", "2.4.1\n", "2.4.1"},
        {"my agent.exe", "2.4.1\r\n", "2.4.1"},
        {"quell\"box 'x'.exe", "v3\n", "v3"},
        {"quellbox.exe", " \n", "unknown"},
    };
    for (const auto& c : cases) {
        FakeTools tools;
        fakeAgent(tools, c.name, c.printed);
        EXPECT_EQ(getAgentVersion(c.name), c.want) << c.name;
    }
}

TEST(GetAgentVersion, FailuresGiveUnknown) {
    {
        // A runnable agent in the working directory (its install folder) but
        // not on PATH: the folder is not consulted. On PATH, the same file runs.
        FakeTools tools;
        test::TempDir installDir;
        test::writeShellScript(installDir.path() / "quellbox.exe", "echo 2.4.1\n");
        const auto oldCwd = std::filesystem::current_path();
        std::filesystem::current_path(installDir.path());
        EXPECT_EQ(getAgentVersion("quellbox.exe"), "unknown");
        {
            test::ScopedSearchPath onPath(installDir.path());
            EXPECT_EQ(getAgentVersion("quellbox.exe"), "2.4.1");
        }
        std::filesystem::current_path(oldCwd);
    }
    {
        FakeTools tools;
        tools.printer("quellbox.exe", "", "2.4.1\n");
        EXPECT_EQ(getAgentVersion("quellbox.exe"), "unknown");
    }
    {
        FakeTools tools;
        tools.printer("quellbox.exe", "2.4.1\n", "", 2);
        EXPECT_EQ(getAgentVersion("quellbox.exe"), "unknown");
    }
    {
        // Never exits: the runner's time limit ends it.
        FakeTools tools;
        tools.script("quellbox.exe", "echo 2.4.1\nexec /bin/sleep 30");
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(getAgentVersion("quellbox.exe", kShortLimits), "unknown");
        EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
    }
}

TEST(CollectAgentStatus, FillsTheRecord) {
    FakeTools tools;
    fakeTaskList(tools, "quellbox.exe");
    fakeAgent(tools, "quellbox.exe", "2.4.1\n");
    const AgentStatus s = collectAgentStatus(
        "quellbox.exe", {{"127.0.0.2", "dns.example"}, {"127.0.0.2", "other.example"}},
        "127.0.0.2");
    EXPECT_EQ(s.ProcessName, "quellbox.exe");
    EXPECT_TRUE(s.ProcessRunning);
    EXPECT_EQ(s.Version, "2.4.1");
    EXPECT_EQ(s.Config.ListenAddress, "127.0.0.1:53");
    EXPECT_EQ(s.Config.UpstreamResolvers, (std::vector<std::string>{"127.0.0.2", "127.0.0.2"}));
}

TEST(CollectAgentStatus, NothingFound) {
    FakeTools tools;
    const AgentStatus s = collectAgentStatus("quellbox.exe", {}, "8.8.8.8");
    EXPECT_EQ(s.ProcessName, "quellbox.exe");
    EXPECT_FALSE(s.ProcessRunning);
    EXPECT_EQ(s.Version, "unknown");
    EXPECT_EQ(s.Config.ListenAddress, "127.0.0.1:53");
    EXPECT_EQ(s.Config.UpstreamResolvers, std::vector<std::string>{"8.8.8.8"});
}

}  // namespace
}  // namespace velkaro
