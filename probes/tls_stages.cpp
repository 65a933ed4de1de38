// The API reachability and resolver TLS stages, and the resolver targets
// they share with the DNS and agent stages.
#include "probes/dns.h"
#include "probes/probes.h"
#include "probes/tls.h"
#include "util/text.h"

namespace velkaro {

std::vector<resolverTarget> parseResolverTargets(std::string_view targetsOption) {
    std::vector<resolverTarget> targets;
    for (const std::string& item : parseList(targetsOption)) {
        size_t eq = item.find('=');
        if (eq == std::string::npos) {
            targets.push_back({item, item});
            continue;
        }
        resolverTarget t{trimSpace(std::string_view(item).substr(0, eq)),
                         trimSpace(std::string_view(item).substr(eq + 1))};
        if (t.Address.empty()) continue;
        if (t.ServerName.empty()) t.ServerName = t.Address;
        targets.push_back(std::move(t));
    }
    return targets;
}

APIReachability lookupAPIHost(const std::string& host, const DNSLookupFunction& lookup) {
    APIReachability rec;
    rec.Host = host;
    DNSTestResult found = lookup(host);
    rec.IPs = found.IPs;
    if (!found.Success)
        rec.LookupError = found.Error.empty() ? "lookup " + host + ": failed" : found.Error;
    return rec;
}

std::vector<APIReachability> collectAPIReachability(std::string_view apiHosts,
                                                    const DNSLookupFunction& lookup,
                                                    const TLSProbeFunction& probe) {
    std::vector<APIReachability> out;
    for (const std::string& host : parseList(apiHosts)) {
        APIReachability rec = lookupAPIHost(host, lookup);
        if (rec.LookupError.empty())
            for (const std::string& ip : rec.IPs) rec.TLS.push_back(probe(ip, host, kTLSPort));
        out.push_back(std::move(rec));
    }
    return out;
}

std::vector<APIReachability> collectAPIReachability(std::string_view apiHosts) {
    return collectAPIReachability(
        apiHosts, [](const std::string& host) { return doDNSLookup(host); },
        [](const std::string& a, const std::string& n, int64_t p) { return testTLSPort(a, n, p); });
}

std::vector<TLSConnectivity> collectResolverTLS(const std::vector<resolverTarget>& targets,
                                                const TLSProbeFunction& probe) {
    std::vector<TLSConnectivity> out;
    for (const auto& t : targets) out.push_back(probe(t.Address, t.ServerName, kTLSPort));
    return out;
}

std::vector<TLSConnectivity> collectResolverTLS(const std::vector<resolverTarget>& targets) {
    return collectResolverTLS(targets, [](const std::string& a, const std::string& n, int64_t p) {
        return testTLSPort(a, n, p);
    });
}

}  // namespace velkaro
