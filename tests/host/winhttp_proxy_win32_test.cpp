// The system's WinHTTP proxy setting; a fresh prefix has none. Setting one is
// tested by scripts/wine-localized-test.sh in a throwaway prefix.
#include <gtest/gtest.h>

#include "host/proxy.h"

namespace velkaro {
namespace {

TEST(WinHTTPDefaultProxyWin32, FreshSystemHasNone) {
    auto setting = readWinHTTPDefaultProxy();
    ASSERT_TRUE(setting.has_value());
    EXPECT_EQ(setting->Error, "");
    EXPECT_FALSE(setting->NamedProxy) << setting->Proxy;
    EXPECT_EQ(winHTTPProxyText(*setting), "direct");
}

}  // namespace
}  // namespace velkaro
