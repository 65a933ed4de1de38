#include <gtest/gtest.h>

#include <signal.h>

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

}  // namespace
}  // namespace velkaro
