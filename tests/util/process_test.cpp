// The runner against the test program itself as the child (see child_mode.cpp).
#include "util/process.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "scoped_env.h"
#include "test_support.h"
#include "util/program_path.h"
#include "util/sys.h"
#include "util/text.h"

#ifdef _WIN32
#include "util/win32_support.h"
#else
#include <signal.h>
#include <sys/stat.h>
#endif

namespace velkaro::test {
std::string childPattern(size_t n);
}

namespace velkaro {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test::childPattern;
using test::ScopedEnv;
using test::selfPath;

#ifdef _WIN32
const std::string kExe = ".exe";
// Starting a process under wine can take most of a second; the short limits
// below must not cut off a child before it has even begun.
constexpr std::chrono::milliseconds kStartAllowance = 3000ms;
#else
const std::string kExe = "";
// Sanitizer builds on a loaded machine start slowly too.
constexpr std::chrono::milliseconds kStartAllowance = 1500ms;
#endif

CommandResult runChild(std::vector<std::string> verbs, RunLimits limits = {}) {
    verbs.insert(verbs.begin(), "--child");
    return runCommand(selfPath().string(), verbs, limits);
}

class ScopedCwd {
  public:
    explicit ScopedCwd(const fs::path& dir) : old_(fs::current_path()) { fs::current_path(dir); }
    ~ScopedCwd() { fs::current_path(old_); }

  private:
    fs::path old_;
};

// A copy of the test program under another name, runnable.
fs::path copySelf(const fs::path& dir, const std::string& stem) {
    fs::path target = dir / (stem + kExe);
    fs::copy_file(selfPath(), target);
    fs::permissions(target, fs::perms::owner_all, fs::perm_options::add);
    return target;
}

// True once the process is gone (or left only as an unreaped zombie), within 5 s.
bool processEnds(unsigned long pid) {
#ifdef _WIN32
    HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    if (!h) return true;
    bool ended = WaitForSingleObject(h, 5000) == WAIT_OBJECT_0;
    CloseHandle(h);
    return ended;
#else
    for (int i = 0; i < 500; ++i) {
        if (::kill(static_cast<pid_t>(pid), 0) != 0) return true;
        std::string stat = test::readFileBytes("/proc/" + std::to_string(pid) + "/stat");
        auto close = stat.rfind(')');
        if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z')
            return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
#endif
}

TEST(RunCommand, ExitStatusAndOutput) {
    struct Case {
        std::vector<std::string> verbs;
        bool success;
        int64_t exitCode;
        std::string error, out, err;
    };
    const Case cases[] = {
        {{}, true, 0, "", "", ""},
        {{"print", "hello\n", "eprint", "oops", "exit", "1"},
         false,
         1,
         "exit status 1",
         "hello\n",
         "oops"},
        {{"print", "x", "exit", "255"}, false, 255, "exit status 255", "x", ""},
#ifdef _WIN32
        {{"exit", "3221225786"}, false, 3221225786, "exit status 0xc000013a", "", ""},
        {{"exit", "65535"}, false, 65535, "exit status 65535", "", ""},
        {{"exit", "65536"}, false, 65536, "exit status 0x10000", "", ""},
#endif
        {{"read-stdin"}, true, 0, "", "0", ""},
    };
    for (const auto& c : cases) {
        auto r = runChild(c.verbs);
        std::string label = commandText("child", c.verbs);
        EXPECT_EQ(r.Success, c.success) << label;
        EXPECT_EQ(r.ExitCode, c.exitCode) << label;
        EXPECT_EQ(r.Error, c.error) << label;
        EXPECT_EQ(r.Stdout, c.out) << label;
        EXPECT_EQ(r.Stderr, c.err) << label;
    }
}

TEST(RunCommand, CommandShowsArgumentsUnquoted) {
    auto r = runCommand(selfPath().string(), {"--child", "echo-args", "a b", "", "c"});
    EXPECT_EQ(r.Command, selfPath().string() + " --child echo-args a b  c");
    auto bare = runCommand("velkaro-no-such-program", {});
    EXPECT_EQ(bare.Command, "velkaro-no-such-program");
}

// Megabytes on one stream while the other stays idle must not stall either side.
TEST(RunCommand, LargeOutputOnEitherStream) {
    const size_t big = 6 << 20;
    struct Case {
        std::vector<std::string> verbs;
        size_t out, err;
    };
    const Case cases[] = {
        {{"err", std::to_string(big)}, 0, big},
        {{"out", std::to_string(big)}, big, 0},
        {{"err", std::to_string(big), "out", "1000", "err", "70000"}, 1000, big + 70000},
    };
    for (const auto& c : cases) {
        auto r = runChild(c.verbs);
        ASSERT_TRUE(r.Success) << r.Error;
        EXPECT_EQ(r.Stdout.size(), c.out);
        EXPECT_EQ(r.Stderr.size(), c.err);
        if (c.out == big) {
            EXPECT_TRUE(r.Stdout == childPattern(big));
        }
        if (c.err == big) {
            EXPECT_TRUE(r.Stderr == childPattern(big));
        }
    }
}

// Output is kept up to the limit on each stream; one byte more stops the
// program, which then counts as failed.
TEST(RunCommand, OutputLimit) {
    const size_t limit = 256 << 10;
    RunLimits limits;
    limits.outputLimit = limit;
    const std::string exceeded = "output exceeded 256 KiB; the program was stopped";
    struct Case {
        std::vector<std::string> verbs;
        bool success;
        std::string error;
        size_t out, err;
    };
    const Case cases[] = {
        {{"out", std::to_string(limit), "err", std::to_string(limit)}, true, "", limit, limit},
        {{"out", std::to_string(limit + 1), "sleep", "30000"}, false, exceeded, limit, 0},
        {{"print", "x", "err", std::to_string(limit + 70000), "sleep", "30000"},
         false,
         exceeded,
         1,
         limit},
        {{"eprint", "started", "flood"}, false, exceeded, limit, 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(commandText("child", c.verbs));
        auto start = std::chrono::steady_clock::now();
        auto r = runChild(c.verbs, limits);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
        EXPECT_EQ(r.Success, c.success);
        EXPECT_EQ(r.ExitCode, c.success ? 0 : -1);
        EXPECT_EQ(r.Error, c.error);
        EXPECT_EQ(r.Stdout.size(), c.out);
        EXPECT_EQ(r.Stderr.size(), c.err);
        if (c.out == limit) {
            EXPECT_TRUE(r.Stdout == childPattern(limit));
        }
        if (c.err == limit) {
            EXPECT_TRUE(r.Stderr == childPattern(limit));
        }
    }
}

// Children started from several threads at once: each gets its whole output,
// and none holds another's pipe open. Half of them live on for a while after
// writing; a short-lived child whose pipe leaked into one of those would find
// its output still open after it exited and report that instead.
TEST(RunCommand, EightChildrenAtOnceEachGetTheirOwnOutput) {
    const size_t mb = 1 << 20;
    const std::string linger = "2500";
    RunLimits limits;
    limits.drainAfterExit = 1000ms;
    for (int round = 0; round < 2; ++round) {
        std::vector<CommandResult> results(8);
        std::atomic<int> ready{0};
        std::vector<std::thread> threads;
        for (size_t i = 0; i < results.size(); ++i) {
            threads.emplace_back([&, i] {
                ++ready;
                while (ready.load() < static_cast<int>(results.size())) std::this_thread::yield();
                results[i] = runChild({"out", std::to_string(mb), "err", std::to_string(mb),
                                       "sleep", i % 2 ? linger : "0"},
                                      limits);
            });
        }
        for (auto& t : threads) t.join();
        for (size_t i = 0; i < results.size(); ++i) {
            SCOPED_TRACE("round " + std::to_string(round) + ", child " + std::to_string(i));
            const auto& r = results[i];
            EXPECT_TRUE(r.Success) << r.Error;
            EXPECT_EQ(r.Error, "");
            EXPECT_EQ(r.Stdout.size(), mb);
            EXPECT_EQ(r.Stderr.size(), mb);
            EXPECT_TRUE(r.Stdout == childPattern(mb));
            EXPECT_TRUE(r.Stderr == childPattern(mb));
        }
    }
}

// A program that writes without end is stopped with everything it started.
TEST(RunCommand, OutputLimitStopsTheTree) {
    test::TempDir dir;
    fs::path pidFile = dir.path() / "grandchild.pid";
    RunLimits limits;
    limits.outputLimit = 1 << 20;
    auto r = runChild({"spawn-pidfile", pidFile.string(), "30000", "eflood"}, limits);
    EXPECT_EQ(r.ExitCode, -1);
    EXPECT_EQ(r.Error, "output exceeded 1 MiB; the program was stopped");
    EXPECT_EQ(r.Stderr.size(), size_t{1} << 20);
    std::string pid = test::readFileBytes(pidFile);
    ASSERT_FALSE(pid.empty());
    EXPECT_TRUE(processEnds(std::stoul(pid))) << "grandchild " << pid << " still runs";
}

// Children writing without end share the run's budget: together they keep
// exactly what it holds, each stopped at its own limit or when the budget is
// spent, with the text that says which. A child that writes once it is spent
// is stopped at its first byte; one that writes nothing still succeeds.
TEST(RunCommand, EndlessChildrenShareTheRunBudget) {
    const size_t perStream = size_t{1} << 20;
    OutputBudget budget(3 * perStream);
    RunLimits limits;
    limits.outputLimit = perStream;
    limits.outputBudget = &budget;
    const std::string streamFull = outputExceededText(perStream);
    const std::string budgetSpent = runOutputExceededText(3 * perStream);

    std::vector<CommandResult> results(6);
    std::vector<std::thread> threads;
    auto start = std::chrono::steady_clock::now();
    for (size_t i = 0; i < results.size(); ++i) {
        threads.emplace_back(
            [&, i] { results[i] = runChild({i % 2 ? "eflood" : "flood"}, limits); });
    }
    for (auto& t : threads) t.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);

    size_t kept = 0;
    int stoppedByBudget = 0;
    for (size_t i = 0; i < results.size(); ++i) {
        SCOPED_TRACE("child " + std::to_string(i));
        const auto& r = results[i];
        EXPECT_FALSE(r.Success);
        EXPECT_EQ(r.ExitCode, -1);
        EXPECT_TRUE(r.Error == streamFull || r.Error == budgetSpent) << r.Error;
        if (r.Error == budgetSpent) ++stoppedByBudget;
        const std::string& out = i % 2 ? r.Stderr : r.Stdout;
        EXPECT_LE(out.size(), perStream);
        EXPECT_TRUE(out == childPattern(out.size()));
        kept += r.Stdout.size() + r.Stderr.size();
    }
    EXPECT_EQ(kept, budget.size());
    EXPECT_EQ(budget.left(), 0u);
    EXPECT_GE(stoppedByBudget, 3);

    start = std::chrono::steady_clock::now();
    auto late = runChild({"print", "x", "sleep", "30000"}, limits);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
    EXPECT_EQ(late.Error, budgetSpent);
    EXPECT_EQ(late.ExitCode, -1);
    EXPECT_EQ(late.Stdout, "");
    auto quiet = runChild({"exit", "0"}, limits);
    EXPECT_TRUE(quiet.Success) << quiet.Error;
}

// Whatever a run has started ends with this program, also when the program
// exits while the run still goes on (a run abandoned at a time limit).
TEST(RunCommand, ChildrenEndWithTheProgram) {
    test::TempDir dir;
    fs::path pidFile = dir.path() / "grandchild.pid";
    auto r = runChild({"run-then-exit", pidFile.string()});
    EXPECT_EQ(r.ExitCode, 0) << r.Error;
    std::string pid = test::readFileBytes(pidFile);
    ASSERT_FALSE(pid.empty());
    EXPECT_TRUE(processEnds(std::stoul(pid))) << "grandchild " << pid << " still runs";
}

TEST(RunCommand, OutputKeptByteForByte) {
    auto r = runChild({"bytes"});
    ASSERT_TRUE(r.Success) << r.Error;
    std::string all(256, '\0');
    for (int b = 0; b < 256; ++b) all[b] = static_cast<char>(b);
#ifdef _WIN32
    // Not UTF-8, so read in the console's code page: the ASCII half stays and
    // the rest becomes UTF-8 text.
    EXPECT_EQ(r.Stdout.substr(0, 128), all.substr(0, 128));
    EXPECT_TRUE(isValidUTF8(r.Stdout));
    EXPECT_GT(r.Stdout.size(), all.size());
#else
    EXPECT_EQ(r.Stdout, all);
#endif
}

TEST(RunCommand, ArgumentsArriveIntact) {
    const std::vector<std::string> args = {
        "plain",
        "with space",
        "",
        "  lead and trail  ",
        "tab\there",
        "quote\"inside",
        "\"",
        "\"quoted\"",
        "back\\slash",
        "trailing\\",
        "trailing\\\\",
        "\\\"",
        "\\\\\"",
        "a & b | c > d < e ^ f",
        "%PATH% %VAR%",
        "!bang! $HOME `cmd` 'single'",
        "line1\nline2\r\n",
        "*?[]",
        "-n",
        "/FI",
        "caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac",
#ifndef _WIN32
        "\xff\xfe not UTF-8",
#endif
    };
    std::vector<std::string> verbs = {"echo-args"};
    verbs.insert(verbs.end(), args.begin(), args.end());
    auto r = runChild(verbs);
    ASSERT_TRUE(r.Success) << r.Error << r.Stderr;
    std::string want;
    for (const auto& a : args) want += quoteName(a) + "\n";
    EXPECT_EQ(r.Stdout, want);
}

TEST(RunCommand, ArgumentWithNulIsNotRun) {
    auto r = runChild({"echo-args", std::string("a\0b", 3)});
    EXPECT_FALSE(r.Success);
    EXPECT_EQ(r.ExitCode, -1);
    EXPECT_NE(r.Error.find("NUL"), std::string::npos) << r.Error;
    EXPECT_EQ(r.Stdout, "");
}

TEST(RunCommand, NotFound) {
    const std::pair<std::string, std::string> cases[] = {
        {"velkaro-no-such-program",
         "exec: \"velkaro-no-such-program\": executable file not found in %PATH%"},
        {"no\"such\tprog", "exec: \"no\\\"such\\tprog\": executable file not found in %PATH%"},
        {"", "exec: \"\": executable file not found in %PATH%"},
        {"bad\xff\xfename", "exec: \"bad\\xff\\xfename\": executable file not found in %PATH%"},
    };
    for (const auto& [name, error] : cases) {
        auto r = runCommand(name, {"x"});
        EXPECT_FALSE(r.Success);
        EXPECT_EQ(r.ExitCode, -1);
        EXPECT_EQ(r.Error, error);
        EXPECT_EQ(r.Stdout, "");
        EXPECT_EQ(r.Stderr, "");
    }
}

// A program of that name in the working directory is never run: the one the
// search path gives runs as if it were not there, and with none on the path
// nothing runs.
TEST(RunCommand, WorkingDirectoryProgram) {
    test::TempDir cwd, other;
    copySelf(cwd.path(), "velkaro-tool");
    copySelf(other.path(), "velkaro-tool");
    ScopedCwd inside(cwd.path());
    {
        ScopedEnv path("PATH", other.path().string());
        // The child prints its own path: the one on PATH ran.
        auto r = runCommand("velkaro-tool", {"--child", "self"});
        EXPECT_TRUE(r.Success) << r.Error;
        EXPECT_EQ(r.Error, "");
        EXPECT_NE(r.Stdout.find(other.path().filename().string()), std::string::npos) << r.Stdout;
        EXPECT_EQ(r.Stdout.find(cwd.path().filename().string()), std::string::npos) << r.Stdout;
    }
    {
        ScopedEnv path("PATH", std::nullopt);
        auto r = runCommand("velkaro-tool", {"--child", "print", "ran"});
        EXPECT_EQ(
            r.Error,
            "exec: \"velkaro-tool\": cannot run executable found relative to current directory");
    }
    {
        ScopedEnv path("PATH", cwd.path().string());
        auto r = runCommand("velkaro-tool", {"--child", "print", "ran"});
        EXPECT_TRUE(r.Success) << r.Error;
        EXPECT_EQ(r.Stdout, "ran");
    }
}

TEST(RunCommand, FoundOnPath) {
    test::TempDir dir;
    copySelf(dir.path(), "velkaro-tool");
    ScopedEnv path("PATH", dir.path().string());
    auto r = runCommand("velkaro-tool", {"--child", "print", "ran"});
    EXPECT_TRUE(r.Success) << r.Error;
    EXPECT_EQ(r.Stdout, "ran");
}

// A batch file would run through the command interpreter; it would leave a
// marker file if it ever ran.
TEST(RunCommand, BatchFilesRefused) {
    test::TempDir dir;
    fs::path marker = dir.path() / "marker";
#ifdef _WIN32
    std::string body = "echo ran > \"" + marker.string() + "\"\r\n";
#else
    std::string body = "#!/bin/sh\necho ran > '" + marker.string() + "'\n";
#endif
    for (const char* file : {"tool.bat", "other.CMD"}) {
        test::writeFileBytes(dir.path() / file, body);
        fs::permissions(dir.path() / file, fs::perms::owner_all, fs::perm_options::add);
    }
    ScopedEnv path("PATH", dir.path().string());
    struct Case {
        std::string name;
        std::string resolved;
    };
    std::vector<Case> cases = {
        {"tool.bat", (dir.path() / "tool.bat").string()},
        {(dir.path() / "other.CMD").string(), (dir.path() / "other.CMD").string()},
#ifdef _WIN32
        {"tool", (dir.path() / "tool.bat").string()},
        {"other", (dir.path() / "other.cmd").string()},
        {"tool.bat.", (dir.path() / "tool.bat.").string()},
        {(dir.path() / "TOOL.BAT .").string(), (dir.path() / "TOOL.BAT .").string()},
#endif
    };
    for (const auto& c : cases) {
        auto r = runCommand(c.name, {"x"});
        EXPECT_FALSE(r.Success) << c.name;
        EXPECT_EQ(r.ExitCode, -1) << c.name;
        EXPECT_EQ(r.Error,
                  "exec: " + quoteName(c.name) + ": batch files are not run (" + c.resolved + ")");
    }
    EXPECT_FALSE(fs::exists(marker));
}

// The child and what it started are killed together; output so far is kept.
TEST(RunCommand, TimeLimitKillsTheTree) {
    test::TempDir dir;
    fs::path pidFile = dir.path() / "grandchild.pid";
    RunLimits limits;
    limits.timeout = 700ms + kStartAllowance;
    auto start = std::chrono::steady_clock::now();
    auto r = runChild(
        {"spawn-pidfile", pidFile.string(), "30000", "print", "started", "sleep", "30000"}, limits);
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_FALSE(r.Success);
    EXPECT_EQ(r.ExitCode, -1);
    EXPECT_EQ(r.Error, timedOutText(limits.timeout));
    EXPECT_EQ(r.Stdout, "started");
    EXPECT_LT(took, 20s);
    std::string pid = test::readFileBytes(pidFile);
    ASSERT_FALSE(pid.empty());
    EXPECT_TRUE(processEnds(std::stoul(pid))) << "grandchild " << pid << " still runs";
}

// Killed at the time limit after writing a line and then more than a pipe
// holds: everything it wrote before the kill is in the result, whatever of it
// was still in the pipe when it died.
TEST(RunCommand, TimeLimitKeepsWhatWasWrittenBeforeTheKill) {
    const size_t more = 200000;
    RunLimits limits;
    limits.timeout = 700ms + kStartAllowance;
    auto r = runChild({"print", "first line\n", "out", std::to_string(more), "eprint", "on stderr",
                       "sleep", "30000"},
                      limits);
    EXPECT_EQ(r.Error, timedOutText(limits.timeout));
    EXPECT_EQ(r.ExitCode, -1);
    EXPECT_TRUE(r.Stdout == "first line\n" + childPattern(more)) << r.Stdout.size();
    EXPECT_EQ(r.Stderr, "on stderr");
}

// With no pipe left open, the limit still ends a child that does not exit.
TEST(RunCommand, TimeLimitWithOutputsClosed) {
    RunLimits limits;
    limits.timeout = 300ms + kStartAllowance;
    auto r = runChild({"print", "before", "close-outputs", "sleep", "30000"}, limits);
    EXPECT_EQ(r.Error, timedOutText(limits.timeout));
    EXPECT_EQ(r.ExitCode, -1);
    EXPECT_EQ(r.Stdout, "before");
}

// What the child left behind holds the pipes; reading stops after the drain
// time, keeps the child's exit code and leaves the descendant alone.
TEST(RunCommand, DescendantHoldingThePipes) {
    test::TempDir dir;
    fs::path pidFile = dir.path() / "grandchild.pid";
    RunLimits limits;
    limits.drainAfterExit = 300ms;
    auto r = runChild({"print", "before", "spawn-pidfile", pidFile.string(), "10000", "exit", "3"},
                      limits);
    EXPECT_FALSE(r.Success);
    EXPECT_EQ(r.ExitCode, 3);
    EXPECT_EQ(r.Error, "output still open 300ms after the program exited");
    EXPECT_EQ(r.Stdout, "before");
    std::string pid = test::readFileBytes(pidFile);
    ASSERT_FALSE(pid.empty());
#ifdef _WIN32
    HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, std::stoul(pid));
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(WaitForSingleObject(h, 0), static_cast<DWORD>(WAIT_TIMEOUT))
        << "descendant was killed";
    CloseHandle(h);
#else
    EXPECT_EQ(::kill(static_cast<pid_t>(std::stoul(pid)), 0), 0) << "descendant was killed";
#endif
}

// A program started detached is not waited for; a missing one is the same
// error as a run's.
TEST(StartDetached, DoesNotWaitAndReportsAStartFailure) {
    test::TempDir dir;
    const fs::path pidFile = dir.path() / "started.pid";
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(startDetached(test::selfPath().string(),
                            {"--child", "spawn-pidfile", pidFile.string(), "100", "sleep", "3000"}),
              "");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2500ms);
    for (int i = 0; i < 2000 && test::readFileBytes(pidFile).empty(); ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(test::readFileBytes(pidFile).empty()) << "it did not run";
    test::TempDir empty;
    ScopedEnv path("PATH", empty.path().string());
    EXPECT_EQ(startDetached("velkaro-no-such-tool", {}),
              "exec: \"velkaro-no-such-tool\": executable file not found in %PATH%");
}

}  // namespace
}  // namespace velkaro
