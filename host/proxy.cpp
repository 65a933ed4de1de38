#include "host/proxy.h"

#include <charconv>
#include <cstdint>

#include "host/host.h"
#include "util/process.h"
#include "util/sys.h"
#include "util/text.h"

namespace velkaro {

namespace {

/// Standard output, or standard error when standard output is empty.
const std::string& toolText(const CommandResult& run) {
    return run.Stdout.empty() ? run.Stderr : run.Stdout;
}

/// Lines split at line feeds; a carriage return stays for the caller's trim.
std::vector<std::string_view> splitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    size_t pos = 0;
    while (pos <= text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        lines.push_back(text.substr(pos, end - pos));
        pos = end + 1;
    }
    return lines;
}

bool isFieldSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

std::vector<std::string_view> splitFields(std::string_view line) {
    std::vector<std::string_view> fields;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && isFieldSpace(line[i])) ++i;
        size_t j = i;
        while (j < line.size() && !isFieldSpace(line[j])) ++j;
        if (j > i) fields.push_back(line.substr(i, j - i));
        i = j;
    }
    return fields;
}

bool equalsUpperASCII(std::string_view s, std::string_view upper) {
    if (s.size() != upper.size()) return false;
    for (size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c != upper[i]) return false;
    }
    return true;
}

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
    if (!setting.Error.empty()) return "error: " + setting.Error;
    if (!setting.NamedProxy) return "direct";
    return trimSpace(setting.Proxy);
}

ProxyWinHTTP readWinHTTPProxy(
    const CommandResult& run,
    const std::function<std::optional<WinHTTPDefaultProxy>()>& systemSetting) {
    ProxyWinHTTP out;
    out.Source = kWinHTTPSource;
    if (!run.Success) {
        out.Proxy = "error: " + run.Error;
        return out;
    }
    // Shape relied on (English display language):
    //   "    Direct access (no proxy server)."
    //   "    Proxy Server(s) :  10.0.0.1:8080"
    // Other languages match neither phrase; the system's setting answers then.
    out.Proxy = "direct";
    bool phraseSeen = false;
    for (std::string_view raw : splitLines(toolText(run))) {
        const std::string line = trimSpace(raw);
        if (line.empty()) continue;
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
    }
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
        out.RawOutput = "error: " + run.Error;
        return out;
    }
    out.RawOutput = toolText(run);
    // Value lines read "    <name>    <REG_TYPE>    <data>".
    for (std::string_view line : splitLines(out.RawOutput)) {
        const auto fields = splitFields(line);
        if (fields.size() < 3) continue;
        const std::string name = toLower(fields[0]);
        std::string value(fields[2]);
        for (size_t i = 3; i < fields.size(); ++i) {
            value += ' ';
            value += fields[i];
        }
        if (name == "proxyenable") {
            if (equalsUpperASCII(fields[1], "REG_DWORD")) out.ProxyEnable = parseProxyEnable(value);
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
    }
    return out;
}

ProxyWinHTTP collectWinHTTPProxy() {
    ProxyWinHTTP out = readWinHTTPProxy(runCommand("netsh", {"winhttp", "show", "proxy"}),
                                        readWinHTTPDefaultProxy);
    out.Proxy = redactProxyCredentials(out.Proxy);
    return out;
}

ProxyWinINET collectWinINETProxy() {
    ProxyWinINET out = readWinINETProxy(runCommand("reg", {"query", kInternetSettingsKey}));
    out.ProxyServer = redactProxyCredentials(out.ProxyServer);
    out.AutoConfigURL = redactProxyCredentials(out.AutoConfigURL);
    out.RawOutput = redactProxyCredentials(out.RawOutput);
    return out;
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

ProxyInfo collectProxySettings() {
    ProxyInfo info;
    info.WinHTTP = collectWinHTTPProxy();
    info.WinINET = collectWinINETProxy();
    info.Env = collectProxyEnv();
    return info;
}

}  // namespace velkaro
