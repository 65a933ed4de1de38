// Windows: the machine's WinHTTP proxy setting, the one netsh shows.
#include "host/winhttp_proxy_win32.h"

#include "util/system_dll.h"

namespace velkaro {

namespace {

/// A string WinHTTP allocated for its caller.
struct WinHTTPStringTraits {
    using Handle = LPWSTR;
    HGLOBAL(WINAPI* freeString)(HGLOBAL mem) = ::GlobalFree;
    static Handle none() { return nullptr; }
    static bool valid(Handle s) { return s != nullptr; }
    void close(Handle s) const { freeString(s); }
};

}  // namespace

std::optional<WinHTTPDefaultProxy> readWinHTTPDefaultProxyWith(const WinHTTPProxyCalls& calls) {
    WINHTTP_PROXY_INFO info{};
    WinHTTPDefaultProxy out;
    if (std::string err = win32::systemDLLError("winhttp.dll"); !err.empty()) {
        out.Error = err;
        return out;
    }
    if (!calls.getDefaultProxy(&info)) {
        out.Error = "WinHttpGetDefaultProxyConfiguration: " + win32::errorMessage(GetLastError());
        return out;
    }
    // Both are owned before any text is made, which may run out of memory.
    const WinHTTPStringTraits traits{calls.freeString};
    win32::Scoped<WinHTTPStringTraits> proxy(info.lpszProxy, traits);
    win32::Scoped<WinHTTPStringTraits> bypass(info.lpszProxyBypass, traits);
    out.NamedProxy = info.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY;
    // The bypass list is not part of the value, as in netsh's reading.
    if (proxy) out.Proxy = win32::toUTF8(proxy.get());
    return out;
}

std::optional<WinHTTPDefaultProxy> readWinHTTPDefaultProxy() {
    return readWinHTTPDefaultProxyWith(WinHTTPProxyCalls{});
}

}  // namespace velkaro
