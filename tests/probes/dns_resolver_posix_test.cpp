// The getaddrinfo side of the system lookup. Failures are simulated through
// injected entry points: no test here sends a query anywhere.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "fake_addrinfo.h"
#include "probes/dns.h"
#include "probes/resolver_posix.h"

namespace velkaro {
namespace {

using namespace std::string_literals;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// What the fake getaddrinfo answers, and what it was asked.
struct FakeResolver {
    int status = 0;
    int setErrno = 0;
    std::vector<std::string> answers;  // numeric address texts, in order
    bool addUnixEntry = false;         // a non-IP entry in the middle of the list
    int calls = 0;
    int freed = 0;
    std::string node;
    addrinfo hints{};
};
FakeResolver fake;

int fakeGetAddrInfo(const char* node, const char*, const addrinfo* hints, addrinfo** res) {
    ++fake.calls;
    fake.node = node;
    fake.hints = *hints;
    *res = nullptr;
    if (fake.status != 0) {
        errno = fake.setErrno;
        return fake.status;
    }
    addrinfo** tail = res;
    for (size_t i = 0; i < fake.answers.size(); ++i) {
        *tail = test::newAddrEntry<addrinfo>(fake.answers[i]);
        tail = &(*tail)->ai_next;
        if (fake.addUnixEntry && i == 0) {
            auto* ai = new addrinfo{};
            auto* sa = new sockaddr{};
            sa->sa_family = AF_UNIX;
            ai->ai_family = AF_UNIX;
            ai->ai_addr = sa;
            ai->ai_addrlen = sizeof *sa;
            *tail = ai;
            tail = &ai->ai_next;
        }
    }
    return 0;
}

void fakeFreeAddrInfo(addrinfo* list) {
    ++fake.freed;
    test::deleteAddrList(list);
}

class ResolverPosix : public ::testing::Test {
  protected:
    void SetUp() override { fake = FakeResolver{}; }
    ResolvedHost resolve(const std::string& name) {
        AddrInfoCalls calls;
        calls.getAddrInfo = fakeGetAddrInfo;
        calls.freeAddrInfo = fakeFreeAddrInfo;
        return resolveHostWith(name, calls);
    }
};

TEST_F(ResolverPosix, ErrorMapping) {
    const struct {
        int status;
        int err;
        std::string want;
    } cases[] = {
        {EAI_NONAME, 0, "lookup canary.example.test: no such host"},
#ifdef EAI_NODATA
        {EAI_NODATA, 0, "lookup canary.example.test: no such host"},
#endif
        {EAI_AGAIN, 0, std::string("lookup canary.example.test: ") + gai_strerror(EAI_AGAIN)},
        {EAI_FAIL, 0, std::string("lookup canary.example.test: ") + gai_strerror(EAI_FAIL)},
        {EAI_SYSTEM, ECONNREFUSED,
         "lookup canary.example.test: " + std::system_category().message(ECONNREFUSED)},
        {EAI_SYSTEM, 0, std::string("lookup canary.example.test: ") + gai_strerror(EAI_SYSTEM)},
    };
    for (const auto& c : cases) {
        fake = FakeResolver{};
        fake.status = c.status;
        fake.setErrno = c.err;
        ResolvedHost r = resolve("canary.example.test");
        EXPECT_EQ(r.error, c.want) << c.status;
        EXPECT_THAT(r.addresses, IsEmpty());
        EXPECT_EQ(fake.freed, 0) << "nothing to free after a failure";
    }
}

TEST_F(ResolverPosix, AsksForBothFamiliesOncePerAddress) {
    fake.answers = {"192.0.2.1"};
    resolve("canary.example.test");
    EXPECT_EQ(fake.node, "canary.example.test");
    EXPECT_EQ(fake.hints.ai_family, AF_UNSPEC);
    EXPECT_EQ(fake.hints.ai_socktype, SOCK_STREAM);
    EXPECT_EQ(fake.freed, 1);
}

TEST_F(ResolverPosix, AddressesInResolverOrderAsCanonicalText) {
    fake.answers = {"2001:DB8:0:0:1:0:0:1", "192.0.2.1", "::ffff:192.0.2.7", "192.0.2.1", "::1"};
    fake.addUnixEntry = true;
    ResolvedHost r = resolve("canary.example.test");
    EXPECT_EQ(r.error, "");
    // Neither sorted nor de-duplicated; other families skipped.
    EXPECT_THAT(r.addresses,
                ElementsAre("2001:db8::1:0:0:1", "192.0.2.1", "192.0.2.7", "192.0.2.1", "::1"));
    EXPECT_EQ(fake.freed, 1);
}

TEST_F(ResolverPosix, SuccessWithoutAnAddressIsNoSuchHost) {
    ResolvedHost r = resolve("canary.example.test");
    EXPECT_EQ(r.error, "lookup canary.example.test: no such host");
    EXPECT_THAT(r.addresses, IsEmpty());
}

TEST_F(ResolverPosix, NameWithNULIsNeverAsked) {
    fake.answers = {"192.0.2.1"};
    std::string name = "localhost\0.example.test"s;
    ResolvedHost r = resolve(name);
    EXPECT_EQ(fake.calls, 0);
    EXPECT_EQ(r.error, "lookup " + name + ": no such host");
}

// The one real lookup: "localhost" never leaves the machine.
TEST(SystemDNSLookup, LocalhostThroughTheRealResolver) {
    DNSTestResult r = doSystemDNSLookup("localhost");
    EXPECT_TRUE(r.Success) << r.Error;
    EXPECT_EQ(r.Error, "");
    EXPECT_THAT(r.IPs, Contains("127.0.0.1"));
    EXPECT_EQ(r.FQDN, "localhost");
    EXPECT_EQ(r.Server, "system");
    EXPECT_EQ(r.Resolver, "system_default");

    DNSTestResult again = doDNSLookup("localhost");
    EXPECT_TRUE(again.Success);
    EXPECT_EQ(again.Server, "system");
    EXPECT_EQ(again.Resolver, "system_default");
}

TEST(SystemDNSLookup, FailureKeepsTheNameAndNoAddresses) {
    // Refused before any query: a NUL inside the name.
    std::string name = "localhost\0x"s;
    DNSTestResult r = doSystemDNSLookup(name);
    EXPECT_FALSE(r.Success);
    EXPECT_THAT(r.IPs, IsEmpty());
    EXPECT_EQ(r.Error, "lookup " + name + ": no such host");
    EXPECT_EQ(r.Server, "system");
}

}  // namespace
}  // namespace velkaro
