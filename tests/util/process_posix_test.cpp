#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "test_support.h"
#include "util/process.h"

namespace velkaro {
namespace {

TEST(RunCommandPosix, EndedBySignal) {
    const std::pair<int, std::string> cases[] = {
        {SIGKILL, "signal: killed"},
        {SIGTERM, "signal: terminated"},
        {SIGSEGV, "signal: segmentation fault"},
        {SIGABRT, "signal: aborted"},
        {SIGPIPE, "signal: broken pipe"},
    };
    for (const auto& [sig, error] : cases) {
        auto r = runCommand(test::selfPath().string(),
                            {"--child", "print", "partial", "signal", std::to_string(sig)});
        EXPECT_FALSE(r.Success);
        EXPECT_EQ(r.ExitCode, -1);
        EXPECT_EQ(r.Error, error);
        EXPECT_EQ(r.Stdout, "partial");
    }
}

// A signal this process ignores must not stay ignored in the child.
TEST(RunCommandPosix, ChildGetsDefaultSignalHandling) {
    auto old = ::signal(SIGTERM, SIG_IGN);
    auto r = runCommand(test::selfPath().string(), {"--child", "signal", std::to_string(SIGTERM)});
    ::signal(SIGTERM, old);
    EXPECT_EQ(r.Error, "signal: terminated");
}

TEST(RunCommandPosix, NotAProgram) {
    test::TempDir dir;
    auto file = dir.path() / "not-a-program";
    test::writeFileBytes(file, "plain text, no interpreter line\n");
    std::filesystem::permissions(file, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add);
    auto r = runCommand(file.string(), {});
    EXPECT_FALSE(r.Success);
    EXPECT_EQ(r.ExitCode, -1);
    EXPECT_NE(r.Error.find("cannot start " + file.string() + ": "), std::string::npos) << r.Error;
}

// More than one argument may hold: the start fails, the run goes on.
TEST(RunCommandPosix, ArgumentTooLongToStart) {
    auto self = test::selfPath().string();
    auto r = runCommand(self, {"--child", "echo-args", std::string(300000, 'x')});
    EXPECT_FALSE(r.Success);
    EXPECT_EQ(r.ExitCode, -1);
    EXPECT_EQ(r.Error.rfind("cannot start " + self + ": ", 0), 0u) << r.Error.substr(0, 200);
    EXPECT_TRUE(r.Stdout.empty());
}

// What the child started outside its process group outlives the kill at the
// time limit and writes afterwards: that is read within the drain time too,
// and the run ends as soon as the pipes do, not at the end of the drain.
TEST(RunCommandPosix, WriterOutsideTheGroupAfterTheKill) {
    RunLimits limits;
    limits.timeout = std::chrono::milliseconds(2200);
    limits.drainAfterExit = std::chrono::seconds(20);
    const auto start = std::chrono::steady_clock::now();
    auto r = runCommand(
        test::selfPath().string(),
        {"--child", "print", "first\n", "orphan-print", "after the kill", "sleep", "30000"},
        limits);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(r.Error, timedOutText(limits.timeout));
    EXPECT_EQ(r.ExitCode, -1);
    EXPECT_EQ(r.Stdout, "first\nafter the kill");
    EXPECT_LT(took, limits.timeout + std::chrono::seconds(10));
}

// A descriptor opened without close-on-exec must not reach the child: here a
// descendant would hold the write end of this pipe open after the run.
TEST(RunCommandPosix, OtherDescriptorsNotInherited) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    RunLimits limits;
    limits.drainAfterExit = std::chrono::milliseconds(200);
    auto r = runCommand(test::selfPath().string(), {"--child", "spawn", "3000"}, limits);
    ::close(fds[1]);
    pollfd p{fds[0], POLLIN, 0};
    int ready = ::poll(&p, 1, 1000);
    ::close(fds[0]);
    EXPECT_EQ(r.ExitCode, 0) << r.Error;
    EXPECT_EQ(ready, 1) << "the write end leaked into the child";
    EXPECT_TRUE(p.revents & POLLHUP);
}

}  // namespace
}  // namespace velkaro
