#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "test_support.h"
#include "util/process.h"
#include "util/win32_support.h"

namespace velkaro {
namespace {

// An inheritable handle of this process must not reach the child: here a
// descendant would hold the write end of this pipe open after the run.
TEST(RunCommandWin32, OtherHandlesNotInherited) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, &sa, 0));
    win32::ScopedHandle reader(readEnd), writer(writeEnd);
    RunLimits limits;
    limits.drainAfterExit = std::chrono::milliseconds(200);
    auto r = runCommand(test::selfPath().string(), {"--child", "spawn", "3000"}, limits);
    writer.reset();
    auto start = std::chrono::steady_clock::now();
    char c;
    DWORD n = 0;
    BOOL got = ReadFile(reader.get(), &c, 1, &n, nullptr);
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(r.ExitCode, 0) << r.Error;
    EXPECT_FALSE(got);
    EXPECT_LT(took, std::chrono::milliseconds(1500)) << "the write end leaked into the child";
}

TEST(RunCommandWin32, CommandLineTooLong) {
    auto self = test::selfPath().string();
    auto r = runCommand(self, {"--child", "echo-args", std::string(40000, 'x')});
    EXPECT_FALSE(r.Success);
    EXPECT_EQ(r.ExitCode, -1);
    EXPECT_EQ(r.Error.rfind("cannot start " + self + ": command line too long (", 0), 0u)
        << r.Error.substr(0, 200);
    EXPECT_TRUE(r.Stdout.empty());
}

}  // namespace
}  // namespace velkaro
