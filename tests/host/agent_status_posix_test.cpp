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

TEST(GetAgentVersion, RunsTheAgentInItsInstallFolderWithVersionFlag) {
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
        FakeTools installDir;  // also the whole PATH: it must be found by its folder
        fakeAgent(installDir, c.name, c.printed);
        FakeTools elsewhere;  // PATH now names only an empty folder
        EXPECT_EQ(getAgentVersion(c.name, installDir.dir().string()), c.want) << c.name;
    }
}

/// Leaves a marker beside itself when run: a program that must never run.
void plantAgent(const std::filesystem::path& dir, const std::string& name) {
    test::writeShellScript(
        dir / name, "echo ran > " + FakeTools::shQuote((dir / "ran").string()) + "\necho 6.6.6\n");
}

TEST(GetAgentVersion, NeverRunsAProgramOutsideTheInstallFolder) {
    // One on PATH, one in the working directory, one in the folder above the
    // install folder: none of them runs, and the version is unknown while the
    // install folder has none.
    FakeTools onPath;
    plantAgent(onPath.dir(), "quellbox.exe");
    test::TempDir work, installParent;
    plantAgent(work.path(), "quellbox.exe");
    plantAgent(installParent.path(), "quellbox.exe");
    const auto installDir = installParent.path() / "Quellbox";
    std::filesystem::create_directory(installDir);
    const auto oldCwd = std::filesystem::current_path();
    std::filesystem::current_path(work.path());
    const std::string dir = installDir.string();
    for (const std::string& name :
         std::vector<std::string>{"quellbox.exe", "../quellbox.exe", "./quellbox.exe",
                                  onPath.dir().string() + "/quellbox.exe", "..", ".", "",
                                  "C:quellbox.exe", "sub\\..\\..\\quellbox.exe"})
        EXPECT_EQ(getAgentVersion(name, dir), "unknown") << name;
    EXPECT_EQ(getAgentVersion("quellbox.exe", ""), "unknown");
    std::filesystem::current_path(oldCwd);
    for (const auto& d : {onPath.dir(), work.path(), installParent.path()})
        EXPECT_FALSE(std::filesystem::exists(d / "ran")) << d;

    // The agent installed: its own version, the planted ones still never run.
    test::writeShellScript(installDir / "quellbox.exe", "echo 2.4.1\n");
    EXPECT_EQ(getAgentVersion("quellbox.exe", dir), "2.4.1");
    for (const auto& d : {onPath.dir(), work.path(), installParent.path()})
        EXPECT_FALSE(std::filesystem::exists(d / "ran")) << d;
}

TEST(AgentExecutablePath, OnlyAPlainNameInsideTheFolder) {
    const struct {
        std::string name, dir;
        PathStyle style;
        std::string want;
    } cases[] = {
        {"quellbox.exe", "C:\\Program Files\\Velkaro\\Quellbox", PathStyle::windows,
         "C:\\Program Files\\Velkaro\\Quellbox\\quellbox.exe"},
        {"quellbox.exe", "D:\\Apps\\Quellbox\\", PathStyle::windows,
         "D:\\Apps\\Quellbox\\quellbox.exe"},
        {"quellbox.exe", "/opt/quellbox", PathStyle::posix, "/opt/quellbox/quellbox.exe"},
        {"quellbox.exe", "", PathStyle::windows, ""},
        {"", "C:\\Q", PathStyle::windows, ""},
        {".", "C:\\Q", PathStyle::windows, ""},
        {"..", "C:\\Q", PathStyle::windows, ""},
        {"..\\quellbox.exe", "C:\\Q", PathStyle::windows, ""},
        {"../quellbox.exe", "/opt/q", PathStyle::posix, ""},
        {"C:quellbox.exe", "C:\\Q", PathStyle::windows, ""},
        {"C:\\Temp\\quellbox.exe", "C:\\Q", PathStyle::windows, ""},
        {"sub/quellbox.exe", "/opt/q", PathStyle::posix, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(agentExecutablePath(c.name, c.dir, c.style), c.want) << c.name << " in " << c.dir;
}

TEST(GetAgentVersion, FailuresGiveUnknown) {
    {
        FakeTools tools;
        tools.printer("quellbox.exe", "", "2.4.1\n");
        EXPECT_EQ(getAgentVersion("quellbox.exe", tools.dir().string()), "unknown");
    }
    {
        FakeTools tools;
        tools.printer("quellbox.exe", "2.4.1\n", "", 2);
        EXPECT_EQ(getAgentVersion("quellbox.exe", tools.dir().string()), "unknown");
    }
    {
        // Never exits: the runner's time limit ends it.
        FakeTools tools;
        tools.script("quellbox.exe", "echo 2.4.1\nexec /bin/sleep 30");
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(getAgentVersion("quellbox.exe", tools.dir().string(), kShortLimits), "unknown");
        EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
    }
}

// The agent stage's pieces: the process, its version, and the resolvers
// the run expects it to forward to.
TEST(AgentPieces, FindTheRunningAgentAndItsVersion) {
    FakeTools tools;
    fakeTaskList(tools, "quellbox.exe");
    fakeAgent(tools, "quellbox.exe", "2.4.1\n");
    EXPECT_TRUE(isProcessRunning("quellbox.exe"));
    EXPECT_EQ(getAgentVersion("quellbox.exe", tools.dir().string()), "2.4.1");
    EXPECT_EQ(expectedUpstreamResolvers(
                  {{"127.0.0.2", "dns.example"}, {"127.0.0.2", "other.example"}}, "127.0.0.2"),
              (std::vector<std::string>{"127.0.0.2", "127.0.0.2"}));
}

TEST(AgentPieces, NothingFound) {
    FakeTools tools;
    test::TempDir emptyInstall;
    EXPECT_FALSE(isProcessRunning("quellbox.exe"));
    EXPECT_EQ(getAgentVersion("quellbox.exe", emptyInstall.path().string()), "unknown");
    EXPECT_EQ(expectedUpstreamResolvers({}, "8.8.8.8"), std::vector<std::string>{"8.8.8.8"});
}

}  // namespace
}  // namespace velkaro
