// Sets the machine's WinHTTP proxy, as `netsh winhttp set proxy` would. Only
// for the throwaway wine prefix of tests/e2e/wine-localized-test.sh.
#include "util/win32_support.h"

// clang-format off
#include <winhttp.h>
// clang-format on

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: set_winhttp_proxy PROXY [BYPASS]\n");
        return 2;
    }
    std::wstring proxy = velkaro::win32::toWide(argv[1]);
    std::wstring bypass = argc == 3 ? velkaro::win32::toWide(argv[2]) : std::wstring();
    WINHTTP_PROXY_INFO info{};
    info.dwAccessType = WINHTTP_ACCESS_TYPE_NAMED_PROXY;
    info.lpszProxy = proxy.data();
    info.lpszProxyBypass = bypass.empty() ? nullptr : bypass.data();
    if (!WinHttpSetDefaultProxyConfiguration(&info)) {
        std::fprintf(stderr, "set_winhttp_proxy: %s\n",
                     velkaro::win32::errorMessage(GetLastError()).c_str());
        return 1;
    }
    return 0;
}
