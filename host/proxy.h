// Proxy settings from WinHTTP (netsh), WinINET (reg query of the user's
// Internet Settings) and the environment, with credentials masked.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "report/records.h"

namespace velkaro {

inline constexpr const char* kWinHTTPSource = "netsh winhttp show proxy";
inline constexpr const char* kInternetSettingsKey =
    "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
inline constexpr const char* kWinINETSource =
    "reg query HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

/// Runs `netsh winhttp show proxy` (in another display language the system's
/// own setting is read instead); credentials in the result are masked.
ProxyWinHTTP collectWinHTTPProxy();

/// Runs `reg query` on the user's Internet Settings; credentials masked.
ProxyWinINET collectWinINETProxy();

/// HTTP_PROXY, HTTPS_PROXY, NO_PROXY (upper case first, then lower case);
/// credentials masked.
ProxyEnv collectProxyEnv();

/// The WinHTTP view when it could not be read: `failure` as its text.
ProxyWinHTTP winHTTPProxyNotRead(const std::string& failure);

/// The WinINET view when it could not be read: `failure` as its text.
ProxyWinINET winINETProxyNotRead(const std::string& failure);

/// The first of `keys` whose value, trimmed, is not empty; empty when none.
std::string firstEnvValue(const std::vector<std::string>& keys);

/// The machine's WinHTTP proxy setting as the system gives it
/// (WinHttpGetDefaultProxyConfiguration).
struct WinHTTPDefaultProxy {
    bool NamedProxy = false;  // access type "named proxy"; else no proxy
    std::string Proxy;        // the proxy server text
    std::string Error;        // the system's description when it could not be read
};

/// The system's WinHTTP proxy setting; none where there is no WinHTTP (the
/// native build).
std::optional<WinHTTPDefaultProxy> readWinHTTPDefaultProxy();

/// `Proxy` of WinHTTP from the system's setting, as netsh's text gives it:
/// "direct", the proxy server text (the bypass list is not part of it), or
/// "error: " and the description.
std::string winHTTPProxyText(const WinHTTPDefaultProxy& setting);

/// Reads a `netsh winhttp show proxy` run: "direct", the proxy server text,
/// or "error: " and the run's error when it failed. When the run succeeded but
/// printed neither English phrase (another display language) and
/// `systemSetting` gives a setting, the value comes from that instead.
ProxyWinHTTP readWinHTTPProxy(
    const CommandResult& run,
    const std::function<std::optional<WinHTTPDefaultProxy>()>& systemSetting = {});

/// Reads a `reg query` run of Internet Settings.
ProxyWinINET readWinINETProxy(const CommandResult& run);

/// A ProxyEnable value as reg prints it: hexadecimal with or without "0x",
/// else decimal; 0 when neither reads.
int64_t parseProxyEnable(std::string_view value);

/// Masks the password of a proxy value, whatever the password holds: the
/// text from the colon that begins it up to the last "@" becomes "****". In a
/// value that starts with a proxy scheme and "//" ("http://", "socks5://"...)
/// that colon must be in the authority (up to the first "/", "?" or "#"), and
/// an authority that is a host alone, with or without a port, holds none: a
/// PAC address with an "@" in its query stays as it is. In any other value it
/// is the first colon that is not a scheme's. A value that is a list (entries
/// separated by ";", "," or white space) is read entry by entry with the same
/// rules: an entry that begins with a scheme and holds no password passes the
/// search on to the next, so that a later entry's password is masked too. A
/// value without such a colon before its last "@" ("user@host"), with nothing
/// between them ("user:@host") or without "@" is kept byte for byte.
std::string redactProxyCredentials(std::string_view text);

/// The masking for a tool's output (reg prints one value per line): each
/// value line's data ("    NAME    REG_TYPE    DATA") on its own, together
/// with the lines that continue it (a value holding a line feed), so that a
/// password across lines is masked on each of them; any other line on its
/// own. Lines end at line feeds, which are kept, as is a CR before one.
std::string redactProxyCredentialsByLine(std::string_view text);

}  // namespace velkaro
