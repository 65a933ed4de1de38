// The GetAddrInfoW side of the system lookup. Failures are simulated through
// injected entry points: no test here sends a query anywhere.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <utility>

#include "fake_addrinfo.h"
#include "probes/dns.h"
#include "probes/resolver_win32.h"
#include "test_support.h"

namespace velkaro {
namespace {

using namespace std::string_literals;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

struct FakeResolver {
    INT status = 0;
    std::vector<std::string> answers;  // numeric address texts, in order
    int calls = 0;
    int freed = 0;
    std::wstring node;
    ADDRINFOW hints{};
    PADDRINFOW prebuilt = nullptr;  // given out as it is, when set
    int handedOut = 0;
};
FakeResolver fake;

INT WSAAPI fakeGetAddrInfo(PCWSTR node, PCWSTR, const ADDRINFOW* hints, PADDRINFOW* res) {
    ++fake.calls;
    fake.node = node;
    fake.hints = *hints;
    *res = nullptr;
    if (fake.status != 0) return fake.status;
    if (fake.prebuilt) {
        *res = std::exchange(fake.prebuilt, nullptr);
        ++fake.handedOut;
        return 0;
    }
    PADDRINFOW* tail = res;
    for (const auto& a : fake.answers) {
        *tail = test::newAddrEntry<ADDRINFOW>(a);
        tail = &(*tail)->ai_next;
    }
    return 0;
}

VOID WSAAPI fakeFreeAddrInfo(PADDRINFOW list) {
    ++fake.freed;
    test::deleteAddrList(list);
}

ResolvedHost resolveFake(const std::string& name) {
    AddrInfoCalls calls;
    calls.getAddrInfo = fakeGetAddrInfo;
    calls.freeAddrInfo = fakeFreeAddrInfo;
    return resolveHostWith(name, calls);
}

TEST(ResolverWin32, ErrorMapping) {
    const struct {
        INT status;
        std::string want;
    } cases[] = {
        {WSAHOST_NOT_FOUND, "lookup canary.example.test: no such host"},
        {WSANO_DATA, "lookup canary.example.test: no such host"},
        {WSATRY_AGAIN, "lookup canary.example.test: " + win32::errorMessage(WSATRY_AGAIN)},
        {WSANO_RECOVERY, "lookup canary.example.test: " + win32::errorMessage(WSANO_RECOVERY)},
    };
    for (const auto& c : cases) {
        fake = FakeResolver{};
        fake.status = c.status;
        ResolvedHost r = resolveFake("canary.example.test");
        EXPECT_EQ(r.error, c.want) << c.status;
        EXPECT_THAT(r.addresses, IsEmpty());
        EXPECT_EQ(fake.freed, 0);
    }
}

TEST(ResolverWin32, AddressesInResolverOrderAsCanonicalText) {
    fake = FakeResolver{};
    fake.answers = {"2001:DB8:0:0:1:0:0:1", "192.0.2.1", "::ffff:192.0.2.7", "192.0.2.1"};
    ResolvedHost r = resolveFake("bücher.example.test");
    EXPECT_EQ(r.error, "");
    EXPECT_THAT(r.addresses,
                ElementsAre("2001:db8::1:0:0:1", "192.0.2.1", "192.0.2.7", "192.0.2.1"));
    EXPECT_EQ(fake.node, L"b\u00fccher.example.test");  // the name reaches the resolver as UTF-16
    EXPECT_EQ(fake.hints.ai_family, AF_UNSPEC);
    EXPECT_EQ(fake.hints.ai_socktype, SOCK_STREAM);
    EXPECT_EQ(fake.freed, 1);
}

// Whichever allocation fails while the answer is read, the list the resolver
// gave is freed, once. (The list is made before, so that only the code under
// test runs out of memory.)
TEST(ResolverWin32, ListFreedWhenMemoryRunsOut) {
    bool failedSomewhere = false;
    for (int n = 0; n < 64; ++n) {
        SCOPED_TRACE(n);
        fake = FakeResolver{};
        PADDRINFOW* tail = &fake.prebuilt;
        for (const char* a : {"192.0.2.1", "2001:db8::1", "192.0.2.2", "192.0.2.3", "192.0.2.4"}) {
            *tail = test::newAddrEntry<ADDRINFOW>(a);
            tail = &(*tail)->ai_next;
        }
        try {
            test::FailAllocationsAfter fail(n);
            resolveFake("a-rather-long-name.example.test");
        } catch (const std::bad_alloc&) {
            failedSomewhere = true;
        }
        EXPECT_EQ(fake.freed, fake.handedOut);
        test::deleteAddrList(fake.prebuilt);  // when the call never got that far
    }
    EXPECT_TRUE(failedSomewhere);
}

TEST(ResolverWin32, SuccessWithoutAnAddressIsNoSuchHost) {
    fake = FakeResolver{};
    EXPECT_EQ(resolveFake("a.example.test").error, "lookup a.example.test: no such host");
}

TEST(ResolverWin32, NameWithNULIsNeverAsked) {
    fake = FakeResolver{};
    fake.answers = {"192.0.2.1"};
    std::string name = "localhost\0.example.test"s;
    EXPECT_EQ(resolveFake(name).error, "lookup " + name + ": no such host");
    EXPECT_EQ(fake.calls, 0);
}

// The one real lookup: "localhost" never leaves the machine.
TEST(SystemDNSLookupWin32, LocalhostThroughTheRealResolver) {
    DNSTestResult r = doSystemDNSLookup("localhost");
    EXPECT_TRUE(r.Success) << r.Error;
    EXPECT_THAT(r.IPs, Contains("127.0.0.1"));
    EXPECT_EQ(r.Server, "system");
    EXPECT_EQ(r.Resolver, "system_default");
}

}  // namespace
}  // namespace velkaro
