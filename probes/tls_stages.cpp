// The API hosts' lookups and the TLS stand-ins, and the resolver targets
// the DNS, agent and TLS stages share.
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

APIReachability apiHostNotLookedUp(const std::string& host, const std::string& failure) {
    APIReachability rec;
    rec.Host = host;
    rec.LookupError = failure;
    return rec;
}

TLSConnectivity tlsProbeNotRun(const std::string& address, const std::string& serverName,
                               const std::string& failure) {
    TLSConnectivity t;
    t.Address = address;
    t.ServerName = serverName;
    t.Port = kTLSPort;
    t.Error = failure;
    return t;
}

}  // namespace velkaro
