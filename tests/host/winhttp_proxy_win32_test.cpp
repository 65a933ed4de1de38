// The system's WinHTTP proxy setting; a fresh prefix has none. Setting one is
// tested by tests/e2e/wine-localized-test.sh in a throwaway prefix.
#include "host/winhttp_proxy_win32.h"

#include <gtest/gtest.h>

#include "host/proxy.h"
#include "test_support.h"

namespace velkaro {
namespace {

TEST(WinHTTPDefaultProxyWin32, FreshSystemHasNone) {
    auto setting = readWinHTTPDefaultProxy();
    ASSERT_TRUE(setting.has_value());
    EXPECT_EQ(setting->Error, "");
    EXPECT_FALSE(setting->NamedProxy) << setting->Proxy;
    EXPECT_EQ(winHTTPProxyText(*setting), "direct");
}

// A stand-in for the system's answer: two strings allocated as WinHTTP
// allocates them, each release counted.
struct FakeProxySetting {
    int freed = 0;
    DWORD error = 0;
};
FakeProxySetting fake;

LPWSTR globalText(const wchar_t* text) {
    size_t bytes = (wcslen(text) + 1) * sizeof(wchar_t);
    auto* s = static_cast<LPWSTR>(GlobalAlloc(GMEM_FIXED, bytes));
    memcpy(s, text, bytes);
    return s;
}

BOOL WINAPI fakeGetDefaultProxy(WINHTTP_PROXY_INFO* info) {
    if (fake.error != 0) {
        SetLastError(fake.error);
        return FALSE;
    }
    info->dwAccessType = WINHTTP_ACCESS_TYPE_NAMED_PROXY;
    info->lpszProxy = globalText(L"http=proxy.corp.example.test:3128;https=proxy2.example.test");
    info->lpszProxyBypass = globalText(L"<local>;*.corp.example.test;10.0.0.0/8");
    return TRUE;
}

HGLOBAL WINAPI fakeFree(HGLOBAL mem) {
    ++fake.freed;
    return GlobalFree(mem);
}

std::optional<WinHTTPDefaultProxy> readFake() {
    WinHTTPProxyCalls calls;
    calls.getDefaultProxy = fakeGetDefaultProxy;
    calls.freeString = fakeFree;
    return readWinHTTPDefaultProxyWith(calls);
}

TEST(WinHTTPDefaultProxyWin32, BothStringsFreed) {
    fake = FakeProxySetting{};
    auto setting = readFake();
    ASSERT_TRUE(setting.has_value());
    EXPECT_TRUE(setting->NamedProxy);
    EXPECT_EQ(setting->Proxy, "http=proxy.corp.example.test:3128;https=proxy2.example.test");
    EXPECT_EQ(fake.freed, 2);
}

// Whichever allocation fails while the answer is read, both strings are freed.
TEST(WinHTTPDefaultProxyWin32, StringsFreedWhenMemoryRunsOut) {
    bool failedSomewhere = false;
    for (int n = 0; n < 16; ++n) {
        SCOPED_TRACE(n);
        fake = FakeProxySetting{};
        try {
            test::FailAllocationsAfter fail(n);
            readFake();
        } catch (const std::bad_alloc&) {
            failedSomewhere = true;
        }
        EXPECT_EQ(fake.freed, 2);
    }
    EXPECT_TRUE(failedSomewhere);
}

// A failure keeps the system's description, and nothing is freed.
TEST(WinHTTPDefaultProxyWin32, FailureDescribed) {
    fake = FakeProxySetting{};
    fake.error = ERROR_WINHTTP_INTERNAL_ERROR;
    auto setting = readFake();
    ASSERT_TRUE(setting.has_value());
    EXPECT_EQ(setting->Error, "WinHttpGetDefaultProxyConfiguration: " +
                                  win32::errorMessage(ERROR_WINHTTP_INTERNAL_ERROR));
    EXPECT_EQ(fake.freed, 0);
}

}  // namespace
}  // namespace velkaro
