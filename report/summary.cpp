#include "report/summary.h"

#include <string_view>

#include "util/text.h"

namespace velkaro {

namespace {

/// Rule 6 for one interface: an override that points DNS at 0.0.0.0 or at a
/// public server instead of what DHCP handed out.
void checkRegistryOverride(const RegistryDNS& entry, std::vector<std::string>& issues) {
    if (entry.NameServer.empty() || entry.DhcpNameServer.empty()) return;
    if (sameStringSet(entry.NameServer, entry.DhcpNameServer)) return;
    bool hasZero = false;
    bool hasPublic = false;
    for (const auto& server : entry.NameServer) {
        const IPCategory cat = ipCategory(server);
        if (cat.isUnspecified) hasZero = true;
        // Text that is not an address has all flags false and counts as public.
        if (!cat.isPrivate && !cat.isLoopback && !cat.isUnspecified) hasPublic = true;
    }
    const std::string current = joinStrings(entry.NameServer, ",");
    if (hasZero) {
        issues.push_back("Registry DNS override uses 0.0.0.0 on " + entry.Interface +
                         " (current=" + current + ")");
    } else if (hasPublic) {
        issues.push_back("Registry DNS override uses public IP on " + entry.Interface +
                         " (current=" + current + ")");
    }
}

}  // namespace

std::string summarizeDNSSuffixes(const DNSSuffixInfo& info) {
    std::vector<std::string> parts;
    if (!info.PrimarySuffix.empty()) parts.push_back("primary=" + info.PrimarySuffix);
    // A list of blank items dedupes to nothing; it gets no part rather than a
    // bare "connection=".
    if (const auto connection = dedupeStrings(info.ConnectionSuffixes); !connection.empty()) {
        parts.push_back("connection=" + joinStrings(connection, ","));
    }
    if (const auto search = dedupeStrings(info.SuffixSearchList); !search.empty()) {
        parts.push_back("search=" + joinStrings(search, ","));
    }
    return joinStrings(parts, "; ");
}

ProxyDetection proxyDetection(const ProxyInfo& proxy) {
    ProxyDetection result;
    std::vector<std::string> parts;

    const std::string winhttp = trimSpace(proxy.WinHTTP.Proxy);
    if (!winhttp.empty()) {
        const std::string lowered = toLower(winhttp);
        if (lowered.starts_with("error:")) {
            result.proxyErrs.push_back(proxy.WinHTTP.Proxy);
        } else if (lowered != "direct") {
            parts.push_back("WinHTTP=" + winhttp);
        }
    }

    const ProxyWinINET& wininet = proxy.WinINET;
    const std::string server = trimSpace(wininet.ProxyServer);
    if (!server.empty() && wininet.ProxyEnable != 0) parts.push_back("WinINET=" + server);
    const std::string pac = trimSpace(wininet.AutoConfigURL);
    if (!pac.empty()) parts.push_back("WinINET PAC=" + pac);
    if (wininet.AutoDetect) parts.push_back("WinINET auto-detect");
    if (toLower(trimSpace(wininet.RawOutput)).starts_with("error:")) {
        result.proxyErrs.push_back(wininet.RawOutput);
    }

    // Only the names: the values may carry credentials.
    std::vector<std::string> envNames;
    if (!proxy.Env.HTTP.empty()) envNames.push_back("http_proxy");
    if (!proxy.Env.HTTPS.empty()) envNames.push_back("https_proxy");
    if (!envNames.empty()) parts.push_back("Env vars: " + joinStrings(envNames, ","));

    result.proxyDetected = !parts.empty();
    result.proxyDesc = joinStrings(parts, "; ");
    return result;
}

Summary collectSummary(const Diagnostics& diag) {
    Summary s;
    auto& issues = s.Issues;
    auto& positives = s.Positives;

    if (diag.Agent.ProcessRunning) {
        positives.push_back("Quellbox process running");
    } else {
        issues.push_back("Quellbox process not running");
    }

    const bool gatewayOK = diag.Network.GatewayPing.Success;
    const bool internetOK = diag.Network.InternetPing.Success;
    if (gatewayOK) {
        positives.push_back("Gateway reachable");
    } else {
        issues.push_back("Gateway ping failed");
    }
    if (internetOK) {
        positives.push_back("Internet reachable");
    } else {
        issues.push_back("Internet ping failed");
    }

    const DNSTestResult& lookup = diag.DNS.SystemLookup;
    if (lookup.Success) {
        positives.push_back("Canary lookup successful");
    } else {
        issues.push_back("Canary lookup failed: " + lookup.Error);
    }

    if (const std::string suffixes = summarizeDNSSuffixes(diag.Network.DNSSuffixes);
        !suffixes.empty()) {
        positives.push_back("DNS suffix: " + suffixes);
    }

    if (!diag.Network.RegistryDNS.empty()) {
        positives.push_back("Captured registry DNS (current vs DHCP)");
        for (const auto& entry : diag.Network.RegistryDNS) checkRegistryOverride(entry, issues);
    }

    for (const auto& api : diag.APIs) {
        for (const auto& test : api.TLS) {
            if (!test.Success) {
                issues.push_back("TLS to " + api.Host + " (" + test.Address +
                                 ") failed: " + test.Error);
            }
        }
    }

    if (!diag.Network.Loopback53.empty()) {
        positives.push_back("Loopback DNS listener detected on :53");
    }

    for (const auto& resolver : diag.Resolvers) {
        if (resolver.Success) {
            positives.push_back("Resolver TLS succeeded to " + resolver.Address);
            break;
        }
    }

    const ProxyDetection proxy = proxyDetection(diag.Proxy);
    for (const auto& err : proxy.proxyErrs) issues.push_back("Proxy detection error: " + err);
    if (proxy.proxyDetected) {
        positives.push_back("Proxy detected: " + proxy.proxyDesc);
    } else if (proxy.proxyErrs.empty()) {
        positives.push_back("No proxy detected (WinHTTP/WinINET/env)");
    }

    // A folder that could not be inspected has nothing missing and nothing
    // present: neither entry.
    if (!diag.Artifacts.Missing.empty()) {
        issues.push_back("Missing agent files: " + joinStrings(diag.Artifacts.Missing, ", "));
    } else if (diag.Artifacts.AllPresent) {
        positives.push_back("Agent files present (config/log/certificate)");
    }

    if ((!gatewayOK && !internetOK) || !lookup.Success) {
        s.Status = "error";
    } else if (!issues.empty()) {
        s.Status = "warning";
    } else {
        s.Status = "ok";
    }
    return s;
}

}  // namespace velkaro
