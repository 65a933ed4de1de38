// Re-running a test inside a private mount and network namespace: only a
// loopback interface (nothing can leave the machine, every port is free) and
// files of the test's own bound over system ones such as /etc/hosts. Where
// namespaces are not allowed the test is skipped.
#pragma once

#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "test_support.h"
#include "util/sys.h"

extern char** environ;

namespace velkaro::test {

/// A file of the test's own and the system file it stands in for.
struct BoundFile {
    std::string file;
    std::string over;
};

namespace net_namespace_detail {

inline constexpr int kCannotIsolate = 77;

inline bool bindOver(const BoundFile& b) {
    return ::mount(b.file.c_str(), b.over.c_str(), nullptr, MS_BIND, nullptr) == 0;
}

inline bool loopbackUp() {
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) return false;
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    bool ok = ::ioctl(fd, SIOCGIFFLAGS, &ifr) == 0;
    ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP);
    ok = ok && ::ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
    ::close(fd);
    return ok;
}

}  // namespace net_namespace_detail

/// True in the run that `rerunInPrivateNetwork` started with `insideVar` set.
inline bool insidePrivateNetwork(const char* insideVar) {
    return sys::getEnv(insideVar).has_value();
}

/// Runs the current test again in a child inside a private namespace with
/// `binds` in place and `insideVar` set, and reports its outcome as this
/// test's: failed when its checks failed or it did not end within `limit`,
/// skipped when the namespace could not be made.
inline void rerunInPrivateNetwork(const char* insideVar, const std::vector<BoundFile>& binds,
                                  std::chrono::seconds limit) {
    namespace d = net_namespace_detail;
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // Everything the child needs is prepared before fork.
    std::string self = selfPath().string();
    std::string filter =
        std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
    std::string marker = std::string(insideVar) + "=1";
    std::vector<char*> argv = {self.data(), filter.data(), nullptr};
    std::vector<char*> envp;
    for (char** e = environ; *e != nullptr; ++e) envp.push_back(*e);
    envp.push_back(marker.data());
    envp.push_back(nullptr);

    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (::unshare(CLONE_NEWNS | CLONE_NEWNET) != 0) ::_exit(d::kCannotIsolate);
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            ::_exit(d::kCannotIsolate);
        for (const BoundFile& b : binds)
            if (!d::bindOver(b)) ::_exit(d::kCannotIsolate);
        if (!d::loopbackUp()) ::_exit(d::kCannotIsolate);
        ::execve(self.c_str(), argv.data(), envp.data());
        ::_exit(d::kCannotIsolate);
    }

    int status = 0;
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            FAIL() << "the checks inside the namespace did not finish";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(WIFEXITED(status)) << "child ended by signal " << WTERMSIG(status);
    if (WEXITSTATUS(status) == d::kCannotIsolate) GTEST_SKIP() << "no private namespaces here";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the checks inside the namespace failed (output above)";
}

}  // namespace velkaro::test
