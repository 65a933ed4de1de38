// Windows: the machine's WinHTTP proxy setting, the one netsh shows.
#include "host/proxy.h"
#include "util/system_dll.h"
#include "util/win32_support.h"
// clang-format off
#include <winhttp.h>
// clang-format on

namespace velkaro {

namespace {

/// Takes a string the call allocated: its text, and frees it.
std::string takeGlobalText(LPWSTR s) {
    if (s == nullptr) return {};
    std::string text = win32::toUTF8(s);
    GlobalFree(s);
    return text;
}

}  // namespace

std::optional<WinHTTPDefaultProxy> readWinHTTPDefaultProxy() {
    WINHTTP_PROXY_INFO info{};
    WinHTTPDefaultProxy out;
    if (std::string err = win32::systemDLLError("winhttp.dll"); !err.empty()) {
        out.Error = err;
        return out;
    }
    if (!WinHttpGetDefaultProxyConfiguration(&info)) {
        out.Error = "WinHttpGetDefaultProxyConfiguration: " + win32::errorMessage(GetLastError());
        return out;
    }
    out.NamedProxy = info.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY;
    out.Proxy = takeGlobalText(info.lpszProxy);
    takeGlobalText(info.lpszProxyBypass);  // not part of the value, as in netsh's reading
    return out;
}

}  // namespace velkaro
