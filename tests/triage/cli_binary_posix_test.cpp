// The built velkarotriage program: colour on a terminal only and never with
// NO_COLOR, exit code 1 when its output cannot be written, the progress line
// of summary on a terminal only.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "test_support.h"

namespace velkaro::triage {
namespace {

struct Ran {
    int exitCode = -1;
    std::string out;  // what the terminal, or the pipe, received
};

// Runs the program with `args`, standard output on a new terminal when
// `onTerminal` (else on a pipe), standard error to /dev/null or to `stdoutFile`.
Ran run(const std::vector<std::string>& args, bool onTerminal, bool noColor,
        const char* stdoutFile = nullptr) {
    std::vector<std::string> argv = {VELKARO_TRIAGE_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    for (std::string& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    const std::string reports = test::testdataPath("reports").string();

    int master = -1, slave = -1, pipeFd[2] = {-1, -1};
    if (onTerminal) {
        if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return {};
    } else if (pipe(pipeFd) != 0) {
        return {};
    }
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(reports.c_str()) != 0) _exit(126);
        int out = onTerminal ? slave : pipeFd[1];
        if (stdoutFile) out = open(stdoutFile, O_WRONLY);
        dup2(out, STDOUT_FILENO);
        const int devNull = open("/dev/null", O_WRONLY);
        dup2(devNull, STDERR_FILENO);
        if (noColor)
            setenv("NO_COLOR", "", 1);
        else
            unsetenv("NO_COLOR");
        execv(cargv[0], cargv.data());
        _exit(127);
    }
    const int readFd = onTerminal ? master : pipeFd[0];
    close(onTerminal ? slave : pipeFd[1]);
    Ran r;
    char buf[4096];
    for (ssize_t n; (n = read(readFd, buf, sizeof buf)) > 0;) r.out.append(buf, size_t(n));
    close(readFd);
    int status = 0;
    waitpid(pid, &status, 0);
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

TEST(TriageBinary, ColourOnATerminalOnly) {
    const std::vector<std::string> show = {"show", "tls-inspection.yaml"};
    const Ran terminal = run(show, true, false);
    EXPECT_EQ(terminal.exitCode, 0);
    EXPECT_NE(terminal.out.find("\x1b[33mwarning\x1b[0m"), std::string::npos) << terminal.out;
    EXPECT_NE(terminal.out.find("\x1b[33mapi-tls-failed (warning)\x1b[0m"), std::string::npos);
    EXPECT_NE(terminal.out.find("\x1b[31mport53-taken (error)\x1b[0m"), std::string::npos);

    const Ran noColor = run(show, true, true);
    EXPECT_EQ(noColor.exitCode, 0);
    EXPECT_EQ(noColor.out.find('\x1b'), std::string::npos) << noColor.out;
    EXPECT_NE(noColor.out.find("api-tls-failed"), std::string::npos);

    const Ran piped = run(show, false, false);
    EXPECT_EQ(piped.exitCode, 0);
    EXPECT_EQ(piped.out.find('\x1b'), std::string::npos);
    EXPECT_EQ(piped.out, test::readTestData("reports/expected/show-tls-inspection.txt"));
}

TEST(TriageBinary, OutputThatCannotBeWrittenIsExitCodeOne) {
    const Ran full = run({"show", "healthy.yaml"}, false, false, "/dev/full");
    EXPECT_EQ(full.exitCode, 1);
}

TEST(TriageBinary, ExitCodes) {
    EXPECT_EQ(run({"show", "healthy.yaml"}, false, false).exitCode, 0);
    EXPECT_EQ(run({"show", "bad/alias.yaml"}, false, false).exitCode, 1);
    EXPECT_EQ(run({"show"}, false, false).exitCode, 2);
    EXPECT_EQ(run({"--help"}, false, false).exitCode, 0);
}

// Runs the program with standard error on a new terminal (or a pipe) and
// standard output to /dev/null; what standard error received.
std::string stderrOf(const std::vector<std::string>& args, bool onTerminal) {
    std::vector<std::string> argv = {VELKARO_TRIAGE_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    for (std::string& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    int master = -1, slave = -1, pipeFd[2] = {-1, -1};
    if (onTerminal ? openpty(&master, &slave, nullptr, nullptr, nullptr) != 0 : pipe(pipeFd) != 0)
        return "(no terminal or pipe)";
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(onTerminal ? slave : pipeFd[1], STDERR_FILENO);
        const int devNull = open("/dev/null", O_WRONLY);
        dup2(devNull, STDOUT_FILENO);
        execv(cargv[0], cargv.data());
        _exit(127);
    }
    const int readFd = onTerminal ? master : pipeFd[0];
    close(onTerminal ? slave : pipeFd[1]);
    std::string err;
    char buf[4096];
    for (ssize_t n; (n = read(readFd, buf, sizeof buf)) > 0;) err.append(buf, size_t(n));
    close(readFd);
    waitpid(pid, nullptr, 0);
    return err;
}

TEST(TriageBinary, ProgressLineOnATerminalOnly) {
    // Enough reports that reading them takes more than the first update's wait.
    test::TempDir dir;
    const std::string report = test::readTestData("reports/healthy.yaml");
    for (int i = 0; i < 100; ++i)
        test::writeFileBytes(dir.path() / ("r" + std::to_string(i) + ".yaml"), report);
    const std::vector<std::string> summary = {"summary", dir.path().string()};

    const std::string terminal = stderrOf(summary, true);
    EXPECT_NE(terminal.find("\rread "), std::string::npos) << terminal;
    EXPECT_NE(terminal.find(" of 100 reports"), std::string::npos) << terminal;
    // Wiped at the end: the last thing written blanks the line.
    ASSERT_GE(terminal.size(), 2u);
    EXPECT_EQ(terminal.back(), '\r');
    EXPECT_EQ(terminal.find_first_not_of(" \r", terminal.rfind("reports") + 7), std::string::npos)
        << terminal;

    EXPECT_EQ(stderrOf(summary, false), "");
}

}  // namespace
}  // namespace velkaro::triage
