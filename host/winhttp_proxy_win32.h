// WinHTTP proxy internals, open to tests so that the system's answer and its
// release can be simulated.
#pragma once

#include <optional>

#include "host/proxy.h"
#include "util/win32_support.h"
// clang-format off
#include <winhttp.h>
// clang-format on

namespace velkaro {

/// The entry points `readWinHTTPDefaultProxyWith` calls.
struct WinHTTPProxyCalls {
    BOOL(WINAPI* getDefaultProxy)(WINHTTP_PROXY_INFO* info) = ::WinHttpGetDefaultProxyConfiguration;
    HGLOBAL(WINAPI* freeString)(HGLOBAL mem) = ::GlobalFree;
};

/// `readWinHTTPDefaultProxy` through the given entry points.
std::optional<WinHTTPDefaultProxy> readWinHTTPDefaultProxyWith(const WinHTTPProxyCalls& calls);

}  // namespace velkaro
