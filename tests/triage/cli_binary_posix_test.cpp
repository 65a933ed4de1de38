// The built velkarotriage program: colour on a terminal only and never with
// NO_COLOR, exit code 1 when its output cannot be written.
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
    EXPECT_NE(terminal.out.find("\x1b[31mapi-tls-failed\x1b[0m"), std::string::npos);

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

}  // namespace
}  // namespace velkaro::triage
