// The built program's exit codes and streams. Every run starts with loopback
// targets and a PATH of the fake tools only, so even a command line that is
// wrongly taken for a run sends nothing off this machine.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "test_support.h"

extern char** environ;

namespace velkaro {
namespace {

const std::vector<std::string> kLoopback = {"-internet-host",    "127.0.0.1",          "-canary",
                                            "localhost",         "-api-hosts",         "localhost",
                                            "-resolver-targets", "127.0.0.1=localhost"};

const std::string kHelp =
    "velkarodiag.exe - Velkaro diagnostics\n\n"
    "This tool runs several tests related to the Velkaro agent and outputs a resulting YAML file "
    "to share with the Velkaro Support Team.\n\n"
    "Usage:\n  velkarodiag.exe [options]\n\n"
    "Options:\n"
    "  -mode monitor   enable progress output (same as -monitor)\n"
    "  -monitor        shortcut for monitor mode\n"
    "  -silent         shortcut for silent mode\n"
    "  -overwrite      overwrite output file if it exists\n"
    "  -out <path>     output YAML path (default results.yaml)\n"
    "  /? /h /help     show this help\n";

struct Outcome {
    int exitCode = -1;
    std::string out;
    std::string err;
};

/// Runs the built program in `cwd` with the loopback options followed by `args`.
Outcome runProgram(const std::filesystem::path& cwd, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {test::binaryPath().string()};
    argv.insert(argv.end(), kLoopback.begin(), kLoopback.end());
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);

    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e)
        if (std::strncmp(*e, "PATH=", 5) != 0) env.emplace_back(*e);
    env.push_back("PATH=" + (test::binaryPath().parent_path() / "fakebin").string());
    std::vector<char*> cenv;
    for (auto& e : env) cenv.push_back(e.data());
    cenv.push_back(nullptr);

    Outcome r;
    int outPipe[2], errPipe[2];
    if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return r;
    }
    pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(cwd.c_str()) != 0) ::_exit(126);
        ::dup2(outPipe[1], 1);
        ::dup2(errPipe[1], 2);
        ::execve(cargv[0], cargv.data(), cenv.data());
        ::_exit(127);
    }
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    if (pid < 0) {
        ADD_FAILURE() << "fork: " << std::strerror(errno);
        ::close(outPipe[0]);
        ::close(errPipe[0]);
        return r;
    }

    auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&r.out, &r.err};
    int open = 2;
    while (open > 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "program did not end";
            ::kill(pid, SIGKILL);
            break;
        }
        if (::poll(fds, 2, 1000) < 0 && errno != EINTR) break;
        for (int k = 0; k < 2; ++k) {
            if (fds[k].fd < 0 || fds[k].revents == 0) continue;
            char buf[4096];
            ssize_t n = ::read(fds[k].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[k]->append(buf, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                ::close(fds[k].fd);
                fds[k].fd = -1;
                --open;
            }
        }
    }
    for (auto& f : fds)
        if (f.fd >= 0) ::close(f.fd);
    int status = 0;
    ::waitpid(pid, &status, 0);
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

TEST(CliBinary, HelpAndErrorsEndBeforeAnyStage) {
    const struct {
        std::vector<std::string> args;
        int exitCode;
        std::string err;
    } cases[] = {
        {{"-h"}, 0, ""},
        {{"--help=x"}, 0, ""},
        {{"-out", "/help"}, 0, ""},
        {{"-bogus", "/?"}, 0, ""},
        {{"-m"}, 2, "flag provided but not defined: -m\n"},
        {{"/m", "-bogus"}, 2, "flag provided but not defined: -bogus\n"},
        {{"-Monitor"}, 2, "flag provided but not defined: -Monitor\n"},
        {{"-out"}, 2, "flag needs an argument: -out\n"},
        {{"-silent=maybe"}, 2, "invalid boolean value \"maybe\" for -silent: parse error\n"},
        {{"---x"}, 2, "bad flag syntax: ---x\n"},
        // Bytes that are not UTF-8 reach the error line as they came.
        {{"-\xff\xfe"}, 2, "flag provided but not defined: -\xff\xfe\n"},
        {{"-overwrite=\xff\x01"},
         2,
         "invalid boolean value \"\\xff\\x01\" for -overwrite: parse error\n"},
    };
    test::TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.front());
        Outcome r = runProgram(dir.path(), c.args);
        EXPECT_EQ(r.exitCode, c.exitCode);
        EXPECT_EQ(r.out, kHelp);
        EXPECT_EQ(r.err, c.err);
    }
}

TEST(CliBinary, RunsNeverReplaceAnEarlierReport) {
    test::TempDir dir;
    std::string path = (dir.path() / "r.yaml").string();

    Outcome first = runProgram(dir.path(), {"-monitor", "-out", path});
    ASSERT_EQ(first.exitCode, 0) << first.err;
    EXPECT_EQ(first.err, "");
    EXPECT_TRUE(first.out.ends_with("\nDiagnostics written to " + path + "\n")) << first.out;
    std::string firstReport = test::readFileBytes(path);
    ASSERT_FALSE(firstReport.empty());

    // Silent mode prints nothing, and the new report goes beside the first.
    Outcome second = runProgram(dir.path(), {"-out", path});
    ASSERT_EQ(second.exitCode, 0) << second.err;
    EXPECT_EQ(second.out, "");
    EXPECT_EQ(second.err, "");

    Outcome third = runProgram(dir.path(), {"-out", path, "/m"});
    ASSERT_EQ(third.exitCode, 0) << third.err;
    EXPECT_EQ(test::readFileBytes(path), firstReport);

    // r.yaml plus two time-stamped reports (a counter when they share a second).
    int reports = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
        std::string name = e.path().filename().string();
        EXPECT_TRUE(name == "r.yaml" || (name.starts_with("r_") && name.ends_with(".yaml")))
            << name;
        ++reports;
    }
    EXPECT_EQ(reports, 3);
    std::string stampedLine = "\nDiagnostics written to " + (dir.path() / "r_").string();
    EXPECT_NE(third.out.find(stampedLine), std::string::npos) << third.out;
}

// "/m" does not end the options: "-out x.yaml" after it is where the report
// goes. The first other word does end them.
TEST(CliBinary, OptionsGoOnAfterASlashForm) {
    test::TempDir dir;
    Outcome r = runProgram(dir.path(), {"/m", "-out", "x.yaml"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(r.out.ends_with("\nDiagnostics written to x.yaml\n")) << r.out;
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "x.yaml"));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "results.yaml"));

    Outcome stopped = runProgram(dir.path(), {"/m", "extra", "-out", "y.yaml"});
    ASSERT_EQ(stopped.exitCode, 0) << stopped.err;
    EXPECT_TRUE(stopped.out.ends_with("\nDiagnostics written to results.yaml\n")) << stopped.out;
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "y.yaml"));
}

TEST(CliBinary, UnwritablePathEndsWithCodeOne) {
    test::TempDir dir;
    std::string path = (dir.path() / "missing" / "r.yaml").string();
    Outcome r = runProgram(dir.path(), {"-out", path});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(" failed to write results: "), std::string::npos) << r.err;
}

}  // namespace
}  // namespace velkaro
