// A run abandoned at its limit leaves no tool running behind it.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "fake_tools_posix.h"
#include "scoped_env.h"
#include "test_support.h"
#include "util/process.h"

namespace velkaro {
namespace {

// True while `pid` names a process that has not ended (a zombie has).
bool stillRunning(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    const size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

TEST(ProgramRunPosix, ToolsStillRunningAtTheLimitEndWithTheProgram) {
    test::FakeTools tools;
    test::TempDir work;
    const auto pidFile = work.path() / "netstat.pid";
    // Writes its own id, then outlives the run's limit by far.
    tools.script("netstat", "echo $$ > " + test::FakeTools::shQuote(pidFile.string()) +
                                "\nexec /bin/sleep 300");
    test::ScopedSearchPath path(tools.dir());
    const std::string report = (work.path() / "r.yaml").string();
    CommandResult r = runCommand(VELKARO_STUCK_RUN_PATH,
                                 {"3000", "-out", report, "-internet-host", "127.0.0.1", "-canary",
                                  "localhost", "-api-hosts", "", "-resolver-targets", ""});
    EXPECT_EQ(r.ExitCode, 0) << r.Error << r.Stderr;

    const std::string pidText = test::readFileBytes(pidFile);
    ASSERT_FALSE(pidText.empty()) << "the stand-in netstat never ran";
    const pid_t pid = static_cast<pid_t>(std::stol(pidText));
    // The kill is sent as the program ends; the orphan is then reaped by init.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (stillRunning(pid) && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(stillRunning(pid)) << "netstat " << pid << " outlived the run";
    if (stillRunning(pid)) ::kill(pid, SIGKILL);
}

}  // namespace
}  // namespace velkaro
