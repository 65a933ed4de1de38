#include "host/proxy.h"

#include <charconv>
#include <cstdint>

#include "host/host.h"
#include "util/error_text.h"
#include "util/lines.h"
#include "util/process.h"
#include "util/sys.h"
#include "util/text.h"

namespace velkaro {

namespace {

/// A whole signed 64-bit number in `base`; 0 for anything else (empty text,
/// stray characters, overflow).
int64_t parseWholeInt(std::string_view s, int base) {
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    if (s.empty() || s.front() == '+' || s.front() == '-') return 0;
    uint64_t magnitude = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude, base);
    if (ec != std::errc() || end != s.data() + s.size()) return 0;
    constexpr uint64_t kMaxPositive = static_cast<uint64_t>(INT64_MAX);
    if (negative) {
        if (magnitude > kMaxPositive + 1) return 0;
        return magnitude == kMaxPositive + 1 ? INT64_MIN : -static_cast<int64_t>(magnitude);
    }
    if (magnitude > kMaxPositive) return 0;
    return static_cast<int64_t>(magnitude);
}

}  // namespace

std::string winHTTPProxyText(const WinHTTPDefaultProxy& setting) {
    if (!setting.Error.empty()) return errorText(setting.Error);
    if (!setting.NamedProxy) return "direct";
    return trimSpace(setting.Proxy);
}

ProxyWinHTTP readWinHTTPProxy(
    const CommandResult& run,
    const std::function<std::optional<WinHTTPDefaultProxy>()>& systemSetting) {
    ProxyWinHTTP out;
    out.Source = kWinHTTPSource;
    if (!run.Success) {
        out.Proxy = errorText(run.Error);
        return out;
    }
    // Shape relied on (English display language):
    //   "    Direct access (no proxy server)."
    //   "    Proxy Server(s) :  10.0.0.1:8080"
    // Other languages match neither phrase; the system's setting answers then.
    out.Proxy = "direct";
    bool phraseSeen = false;
    forEachLine(toolText(run), [&](std::string_view raw) {
        const std::string line = trimSpace(raw);
        if (line.empty()) return;
        const std::string lowered = toLower(line);
        if (lowered.find("direct access") != std::string::npos) {
            out.Proxy = "direct";
            phraseSeen = true;
        }
        if (lowered.starts_with("proxy server")) {
            phraseSeen = true;
            const size_t colon = line.find(':');
            if (colon != std::string::npos) out.Proxy = trimSpace(line.substr(colon + 1));
        }
    });
    if (!phraseSeen && systemSetting) {
        if (auto setting = systemSetting()) out.Proxy = winHTTPProxyText(*setting);
    }
    return out;
}

int64_t parseProxyEnable(std::string_view value) {
    const std::string lowered = toLower(value);
    std::string_view hex = lowered;
    if (hex.starts_with("0x")) hex.remove_prefix(2);
    const int64_t n = parseWholeInt(hex, 16);
    if (n != 0) return n;
    return parseWholeInt(value, 10);
}

ProxyWinINET readWinINETProxy(const CommandResult& run) {
    ProxyWinINET out;
    out.Source = kWinINETSource;
    if (!run.Success) {
        out.RawOutput = errorText(run.Error);
        return out;
    }
    out.RawOutput = toolText(run);
    // Value lines read "    <name>    <REG_TYPE>    <data>".
    std::vector<std::string_view> fields;
    forEachLine(out.RawOutput, [&](std::string_view line) {
        splitAtBlanks(line, fields);
        if (fields.size() < 3) return;
        const std::string name = toLower(fields[0]);
        std::string value(fields[2]);
        for (size_t i = 3; i < fields.size(); ++i) {
            value += ' ';
            value += fields[i];
        }
        if (name == "proxyenable") {
            if (equalsIgnoringASCIICase(fields[1], "REG_DWORD"))
                out.ProxyEnable = parseProxyEnable(value);
        } else if (name == "proxyserver") {
            out.ProxyServer = trimSpace(value);
        } else if (name == "autoconfigurl") {
            out.AutoConfigURL = trimSpace(value);
        } else if (name == "proxyoverride") {
            // Kept only with a server to qualify; reg lists values in its own order.
            if (!out.ProxyServer.empty())
                out.ProxyServer += " (override: " + trimSpace(value) + ")";
        } else if (name == "autodetect") {
            // The leading characters decide: 0x10 reads as on.
            const std::string v = toLower(trimSpace(value));
            out.AutoDetect = v.starts_with("0x1") || v.starts_with("1");
        }
    });
    return out;
}

ProxyWinHTTP collectWinHTTPProxy() {
    ProxyWinHTTP out = readWinHTTPProxy(runCommand("netsh", {"winhttp", "show", "proxy"}),
                                        readWinHTTPDefaultProxy);
    out.Proxy = redactProxyCredentials(out.Proxy);
    return out;
}

ProxyWinINET collectWinINETProxy() {
    CommandResult run = runCommand("reg", {"query", kInternetSettingsKey});
    // Masked value by value before anything is read from it: the server is
    // masked on its own, before the bypass list is appended to it.
    run.Stdout = redactProxyCredentialsByLine(run.Stdout);
    run.Stderr = redactProxyCredentialsByLine(run.Stderr);
    return readWinINETProxy(run);
}

std::string firstEnvValue(const std::vector<std::string>& keys) {
    for (const auto& key : keys) {
        const auto value = sys::getEnv(key);
        if (!value) continue;
        std::string trimmed = trimSpace(*value);
        if (!trimmed.empty()) return trimmed;
    }
    return {};
}

ProxyEnv collectProxyEnv() {
    ProxyEnv env;
    env.HTTP = redactProxyCredentials(firstEnvValue({"HTTP_PROXY", "http_proxy"}));
    env.HTTPS = redactProxyCredentials(firstEnvValue({"HTTPS_PROXY", "https_proxy"}));
    env.NoProxy = redactProxyCredentials(firstEnvValue({"NO_PROXY", "no_proxy"}));
    return env;
}

ProxyWinHTTP winHTTPProxyNotRead(const std::string& failure) {
    ProxyWinHTTP p;
    p.Source = kWinHTTPSource;
    p.Proxy = errorText(failure);
    return p;
}

ProxyWinINET winINETProxyNotRead(const std::string& failure) {
    ProxyWinINET p;
    p.Source = kWinINETSource;
    p.RawOutput = errorText(failure);
    return p;
}

}  // namespace velkaro
