// "no such host" from the real resolver. The test re-runs itself inside a
// private mount and network namespace, where resolv.conf names a responder on
// 127.0.0.1:53 that answers every name "not found"; the namespace has only a
// loopback interface, so no query can leave the machine. Where namespaces are
// not allowed the test is skipped.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "net_namespace_posix.h"
#include "probes/dns.h"
#include "test_support.h"
#include "util/sys.h"

namespace velkaro {
namespace {

using ::testing::Contains;
using ::testing::IsEmpty;

constexpr const char* kInsideVar = "VELKARO_DNS_NAMESPACE";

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

TEST(SystemDNSLookupNamespace, NameNotFoundGivesNoSuchHost) {
    if (test::insidePrivateNetwork(kInsideVar)) {
        checkInsideNamespace();
        return;
    }

    test::TempDir dir;
    test::writeFileBytes(dir.path() / "resolv.conf",
                         "nameserver 127.0.0.1\noptions timeout:2 attempts:1\n");
    test::writeFileBytes(dir.path() / "nsswitch.conf", "hosts: files dns\n");
    test::writeFileBytes(dir.path() / "hosts", "127.0.0.1 localhost\n");
    test::rerunInPrivateNetwork(kInsideVar,
                                {{(dir.path() / "resolv.conf").string(), "/etc/resolv.conf"},
                                 {(dir.path() / "nsswitch.conf").string(), "/etc/nsswitch.conf"},
                                 {(dir.path() / "hosts").string(), "/etc/hosts"}},
                                std::chrono::seconds(60));
}

}  // namespace
}  // namespace velkaro
