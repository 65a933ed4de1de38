// The Win32 support helpers: error texts and the RAII template.
#include <gtest/gtest.h>

#include "util/win32_support.h"
// clang-format off
#include <winhttp.h>
// clang-format on

namespace velkaro {
namespace {

// A DLL's own codes come from its message table: WinINet's, which wine has
// too, share their numbers with WinHTTP's.
TEST(ModuleMessageWin32, CodeFromTheModulesTable) {
    HMODULE wininet = LoadLibraryExW(L"wininet.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    ASSERT_NE(wininet, nullptr);
    std::string text = win32::moduleMessage(ERROR_WINHTTP_TIMEOUT, wininet);
    EXPECT_NE(text.find("timed out"), std::string::npos) << text;
    EXPECT_FALSE(text.ends_with("\n"));
    EXPECT_EQ(win32::moduleMessage(ERROR_WINHTTP_TIMEOUT, nullptr), "");
    FreeLibrary(wininet);
}

// WinHTTP's own codes are described by winhttp.dll once it is loaded, as it
// is by the WinHTTP call whose failure is described; system codes still come
// from the system.
TEST(ErrorMessageWin32, WinHTTPCodesFromWinHTTP) {
    EXPECT_NE(win32::errorMessage(ERROR_FILE_NOT_FOUND).rfind("error 0x", 0), 0u);
    EXPECT_EQ(win32::errorMessage(0x2fffffff), "error 0x2fffffff");
    HMODULE winhttp = LoadLibraryExW(L"winhttp.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    ASSERT_NE(winhttp, nullptr);
    std::string own = win32::moduleMessage(ERROR_WINHTTP_TIMEOUT, winhttp);
    if (own.empty()) GTEST_SKIP() << "this winhttp.dll describes none of its codes (wine's)";
    EXPECT_EQ(win32::errorMessage(ERROR_WINHTTP_TIMEOUT), own);
    EXPECT_EQ(win32::errorMessage(ERROR_WINHTTP_NAME_NOT_RESOLVED),
              win32::moduleMessage(ERROR_WINHTTP_NAME_NOT_RESOLVED, winhttp));
}

struct CountingTraits {
    using Handle = int;
    int* closed = nullptr;
    static Handle none() { return -1; }
    static bool valid(Handle h) { return h >= 0; }
    void close(Handle) const { ++*closed; }
};

// Every way a handle leaves the wrapper closes it exactly once.
TEST(ScopedWin32, ClosesOnceWhateverHappens) {
    int closed = 0;
    CountingTraits traits{&closed};
    {
        win32::Scoped<CountingTraits> a(3, traits);
        win32::Scoped<CountingTraits> b(std::move(a));
        EXPECT_FALSE(a);
        EXPECT_TRUE(b);
        win32::Scoped<CountingTraits> c(5, traits);
        c = std::move(b);  // 5 is closed here
        EXPECT_EQ(closed, 1);
        EXPECT_EQ(c.get(), 3);
    }
    EXPECT_EQ(closed, 2);
    {
        win32::Scoped<CountingTraits> d(7, traits);
        EXPECT_EQ(d.release(), 7);
        win32::Scoped<CountingTraits> e(8, traits);
        *e.put() = 9;  // 8 is closed first
        EXPECT_EQ(closed, 3);
    }
    EXPECT_EQ(closed, 4);
}

}  // namespace
}  // namespace velkaro
