// "no such host" from the real resolver. The test re-runs itself inside a
// private mount and network namespace, where resolv.conf names a responder on
// 127.0.0.1:53 that answers every name "not found"; the namespace has only a
// loopback interface, so no query can leave the machine. Where namespaces are
// not allowed the test is skipped.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "probes/dns.h"
#include "test_support.h"
#include "util/sys.h"

extern char** environ;

namespace velkaro {
namespace {

using ::testing::Contains;
using ::testing::IsEmpty;

constexpr const char* kInsideVar = "VELKARO_DNS_NAMESPACE";
constexpr int kCannotIsolate = 77;

/// Answers every DNS query on 127.0.0.1:53/udp with NXDOMAIN.
class NotFoundResponder {
  public:
    NotFoundResponder() {
        fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(53);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ok_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        if (ok_) thread_ = std::thread([this] { serve(); });
    }
    ~NotFoundResponder() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (fd_ >= 0) ::close(fd_);
    }
    bool ok() const { return ok_; }
    int queries() const { return queries_; }

  private:
    void serve() {
        unsigned char buf[1500];
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            sockaddr_in from{};
            socklen_t fromLen = sizeof from;
            ssize_t n =
                ::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
            if (n < 12) continue;
            // Header and the one question; no records.
            size_t end = 12;
            while (end < static_cast<size_t>(n) && buf[end] != 0) end += buf[end] + 1u;
            end += 1 + 4;
            if (end > static_cast<size_t>(n)) continue;
            ++queries_;
            buf[2] = static_cast<unsigned char>(0x80 | (buf[2] & 0x79));  // QR, opcode, RD
            buf[3] = 0x80 | 3;                                            // RA, NXDOMAIN
            std::memset(buf + 6, 0, 6);                                   // no records
            ::sendto(fd_, buf, end, 0, reinterpret_cast<sockaddr*>(&from), fromLen);
        }
    }

    int fd_ = -1;
    bool ok_ = false;
    std::atomic<bool> stop_{false};
    std::atomic<int> queries_{0};
    std::thread thread_;
};

void checkInsideNamespace() {
    NotFoundResponder responder;
    ASSERT_TRUE(responder.ok()) << "cannot listen on 127.0.0.1:53";

    DNSTestResult r = doSystemDNSLookup("canary.example.test");
    EXPECT_FALSE(r.Success);
    EXPECT_THAT(r.IPs, IsEmpty());
    EXPECT_EQ(r.Error, "lookup canary.example.test: no such host");
    EXPECT_GT(responder.queries(), 0) << "the resolver never asked the responder";

    // The hosts file still answers.
    DNSTestResult local = doSystemDNSLookup("localhost");
    EXPECT_TRUE(local.Success) << local.Error;
    EXPECT_THAT(local.IPs, Contains("127.0.0.1"));
}

bool bindOver(const std::string& file, const char* target) {
    return ::mount(file.c_str(), target, nullptr, MS_BIND, nullptr) == 0;
}

bool loopbackUp() {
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

TEST(SystemDNSLookupNamespace, NameNotFoundGivesNoSuchHost) {
    if (sys::getEnv(kInsideVar)) {
        checkInsideNamespace();
        return;
    }

    test::TempDir dir;
    test::writeFileBytes(dir.path() / "resolv.conf",
                         "nameserver 127.0.0.1\noptions timeout:2 attempts:1\n");
    test::writeFileBytes(dir.path() / "nsswitch.conf", "hosts: files dns\n");
    test::writeFileBytes(dir.path() / "hosts", "127.0.0.1 localhost\n");
    std::string resolvConf = (dir.path() / "resolv.conf").string();
    std::string nsswitch = (dir.path() / "nsswitch.conf").string();
    std::string hosts = (dir.path() / "hosts").string();

    // Everything the child needs is prepared before fork.
    std::string self = test::selfPath().string();
    std::string filter = "--gtest_filter=SystemDNSLookupNamespace.NameNotFoundGivesNoSuchHost";
    std::string marker = std::string(kInsideVar) + "=1";
    std::vector<char*> argv = {self.data(), filter.data(), nullptr};
    std::vector<char*> envp;
    for (char** e = environ; *e != nullptr; ++e) envp.push_back(*e);
    envp.push_back(marker.data());
    envp.push_back(nullptr);

    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (::unshare(CLONE_NEWNS | CLONE_NEWNET) != 0) ::_exit(kCannotIsolate);
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            ::_exit(kCannotIsolate);
        if (!bindOver(resolvConf, "/etc/resolv.conf") ||
            !bindOver(nsswitch, "/etc/nsswitch.conf") || !bindOver(hosts, "/etc/hosts") ||
            !loopbackUp()) {
            ::_exit(kCannotIsolate);
        }
        ::execve(self.c_str(), argv.data(), envp.data());
        ::_exit(kCannotIsolate);
    }

    int status = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            FAIL() << "the lookup inside the namespace did not finish";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(WIFEXITED(status)) << "child ended by signal " << WTERMSIG(status);
    if (WEXITSTATUS(status) == kCannotIsolate) GTEST_SKIP() << "no private namespaces here";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the checks inside the namespace failed (output above)";
}

}  // namespace
}  // namespace velkaro
