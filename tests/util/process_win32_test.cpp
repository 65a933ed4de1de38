#include "util/process_win32.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"
#include "util/process.h"
#include "util/win32_support.h"
// clang-format off
#include <aclapi.h>
// clang-format on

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

std::vector<unsigned char> processUser() {
    win32::ScopedHandle token;
    EXPECT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.put()));
    DWORD size = 0;
    GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> user(size);
    EXPECT_TRUE(GetTokenInformation(token.get(), TokenUser, user.data(), size, &size));
    return user;
}

// Each pipe gets a new name of 128 random bits, lets only this process's user
// in, and takes no client but the child's end.
TEST(OutputPipeWin32, RandomNameOwnerOnlyOneClient) {
    OutputPipe a, b;
    ASSERT_EQ(createOutputPipe(a), "");
    ASSERT_EQ(createOutputPipe(b), "");
    const std::wstring prefix = L"\\\\.\\pipe\\velkaro-run-";
    for (const OutputPipe* p : {&a, &b}) {
        EXPECT_EQ(p->name.rfind(prefix, 0), 0u);
        ASSERT_EQ(p->name.size(), prefix.size() + 32);
        EXPECT_EQ(p->name.find_first_not_of(L"0123456789abcdef", prefix.size()),
                  std::wstring::npos);
    }
    EXPECT_NE(a.name, b.name);

    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR raw = nullptr;
    ASSERT_EQ(GetSecurityInfo(a.read.get(), SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, &dacl, nullptr, &raw),
              static_cast<DWORD>(ERROR_SUCCESS));
    win32::ScopedLocal<void> descriptor(raw);
    ASSERT_NE(dacl, nullptr);
    ASSERT_EQ(dacl->AceCount, 1);
    ACCESS_ALLOWED_ACE* ace = nullptr;
    ASSERT_TRUE(GetAce(dacl, 0, reinterpret_cast<void**>(&ace)));
    EXPECT_EQ(ace->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
    auto user = processUser();
    EXPECT_TRUE(EqualSid(&ace->SidStart, reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid));

    win32::ScopedHandle second(
        CreateFileW(a.name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    EXPECT_FALSE(second);
    win32::ScopedHandle again(CreateNamedPipeW(a.name.c_str(),
                                               PIPE_ACCESS_INBOUND | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                               PIPE_TYPE_BYTE, 1, 0, 0, 0, nullptr));
    EXPECT_FALSE(again);

    DWORD n = 0;
    ASSERT_TRUE(WriteFile(a.write.get(), "x", 1, &n, nullptr));
    EXPECT_EQ(n, 1u);
}

// A management tool ending the program (TerminateProcess, no chance to clean
// up) ends what its runs started too: the job kills its members when its
// last handle closes.
TEST(RunCommandWin32, ChildrenEndWhenTheProgramIsKilled) {
    test::TempDir dir;
    auto pidFile = dir.path() / "grandchild.pid";
    std::wstring self = test::selfPath().wstring();
    std::wstring cmd = L"\"" + self + L"\" --child run-then-wait \"" + pidFile.wstring() + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(CreateProcessW(self.c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr,
                               nullptr, &si, &pi));
    win32::ScopedHandle program(pi.hProcess), thread(pi.hThread);
    std::string pid;
    for (int i = 0; i < 2000 && pid.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        pid = test::readFileBytes(pidFile);
    }
    ASSERT_FALSE(pid.empty());
    TerminateProcess(program.get(), 1);
    WaitForSingleObject(program.get(), 10000);
    win32::ScopedHandle grandchild(OpenProcess(SYNCHRONIZE, FALSE, std::stoul(pid)));
    if (grandchild) {
        EXPECT_EQ(WaitForSingleObject(grandchild.get(), 5000), static_cast<DWORD>(WAIT_OBJECT_0))
            << "grandchild " << pid << " still runs";
    }
}

BOOL WINAPI refuseJobLimits(HANDLE, JOBOBJECTINFOCLASS, LPVOID, DWORD) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
}

BOOL WINAPI refuseJobMember(HANDLE, HANDLE) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
}

/// Replaces the runner's job calls while it lives.
class ScopedJobCalls {
  public:
    explicit ScopedJobCalls(JobCalls calls) : old_(runnerJobCalls()) { runnerJobCalls() = calls; }
    ~ScopedJobCalls() { runnerJobCalls() = old_; }
    ScopedJobCalls(const ScopedJobCalls&) = delete;
    ScopedJobCalls& operator=(const ScopedJobCalls&) = delete;

  private:
    JobCalls old_;
};

bool endsWithin(unsigned long pid, DWORD ms) {
    win32::ScopedHandle h(OpenProcess(SYNCHRONIZE, FALSE, pid));
    return !h || WaitForSingleObject(h.get(), ms) == WAIT_OBJECT_0;
}

// A job without its kill-on-close limit would let what the child starts
// outlive the program: the child is then not started, and the result says why.
TEST(RunCommandWin32, JobLimitsThatCannotBeSetAreTheChildsError) {
    test::TempDir dir;
    const auto marker = dir.path() / "ran";
    JobCalls calls;
    calls.setInformation = refuseJobLimits;
    ScopedJobCalls refusing(calls);
    const std::string self = test::selfPath().string();
    auto r = runCommand(self, {"--child", "spawn-pidfile", marker.string(), "100", "print", "x"});
    EXPECT_FALSE(r.Success);
    EXPECT_EQ(r.ExitCode, -1);
    EXPECT_EQ(r.Error.rfind("cannot start " + self + ": cannot set the job object's limits: ", 0),
              0u)
        << r.Error;
    EXPECT_EQ(r.Stdout, "");
    EXPECT_FALSE(std::filesystem::exists(marker)) << "the child ran";
}

// A child that cannot join a job (Windows 7, the program inside a job of its
// own): its timeout ends what it started as well, found by parent.
TEST(RunCommandWin32, OutsideAJobTheTimeoutStillEndsTheTree) {
    test::TempDir dir;
    const auto pidFile = dir.path() / "grandchild.pid";
    JobCalls calls;
    calls.assign = refuseJobMember;
    ScopedJobCalls refusing(calls);
    RunLimits limits;
    limits.timeout = std::chrono::milliseconds(1500);
    auto r = runCommand(test::selfPath().string(),
                        {"--child", "spawn-pidfile", pidFile.string(), "30000", "sleep", "30000"},
                        limits);
    EXPECT_EQ(r.Error, timedOutText(limits.timeout));
    const std::string pid = test::readFileBytes(pidFile);
    ASSERT_FALSE(pid.empty());
    EXPECT_TRUE(endsWithin(std::stoul(pid), 5000)) << "grandchild " << pid << " still runs";
}

// What such a child left behind is ended by killRunningChildren, which the
// run's limit calls before the program ends.
TEST(RunCommandWin32, OutsideAJobKillRunningChildrenEndsWhatIsLeft) {
    test::TempDir dir;
    const auto pidFile = dir.path() / "grandchild.pid";
    JobCalls calls;
    calls.assign = refuseJobMember;
    ScopedJobCalls refusing(calls);
    RunLimits limits;
    limits.drainAfterExit = std::chrono::milliseconds(200);
    auto r = runCommand(test::selfPath().string(),
                        {"--child", "spawn-pidfile", pidFile.string(), "30000"}, limits);
    EXPECT_EQ(r.ExitCode, 0) << r.Error;
    const std::string pid = test::readFileBytes(pidFile);
    ASSERT_FALSE(pid.empty());
    EXPECT_FALSE(endsWithin(std::stoul(pid), 0)) << "left behind, it runs until the end";
    killRunningChildren();
    EXPECT_TRUE(endsWithin(std::stoul(pid), 5000)) << "grandchild " << pid << " still runs";
}

// Children never start in this program's working directory (after a
// double-click the Downloads folder), but in System32.
TEST(RunCommandWin32, ChildrenStartInSystem32) {
    wchar_t system[MAX_PATH + 1];
    const UINT n = GetSystemDirectoryW(system, MAX_PATH + 1);
    ASSERT_GT(n, 0u);
    test::TempDir elsewhere;
    const auto old = std::filesystem::current_path();
    std::filesystem::current_path(elsewhere.path());
    auto r = runCommand(test::selfPath().string(), {"--child", "cwd"});
    std::filesystem::current_path(old);
    EXPECT_TRUE(r.Success) << r.Error;
    EXPECT_EQ(CompareStringOrdinal(win32::toWide(r.Stdout).c_str(), -1, system, n, TRUE),
              CSTR_EQUAL)
        << r.Stdout;
}

}  // namespace
}  // namespace velkaro
