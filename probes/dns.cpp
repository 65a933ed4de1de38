#include "probes/dns.h"

#include <exception>

#include "probes/nslookup.h"
#include "probes/probes.h"
#include "probes/resolver.h"
#include "util/process.h"

namespace velkaro {

DNSTestResult doSystemDNSLookup(const std::string& fqdn) {
    DNSTestResult r;
    r.FQDN = fqdn;
    r.Server = "system";
    r.Resolver = "system_default";
    try {
        ResolvedHost host = resolveHost(fqdn);
        if (!host.error.empty()) {
            r.Error = std::move(host.error);
            return r;
        }
        r.IPs = std::move(host.addresses);
        r.Success = true;
    } catch (const std::exception& e) {
        r.IPs.clear();
        r.Error = "lookup " + fqdn + ": " + e.what();
    }
    return r;
}

DNSTestResult doDNSLookup(const std::string& fqdn) { return doSystemDNSLookup(fqdn); }

DNSTestResult doNslookupAgainst(const std::string& fqdn, const std::string& server) {
    try {
        return nslookupResult(fqdn, server, runCommand("nslookup", {fqdn, server}));
    } catch (const std::exception& e) {
        DNSTestResult r;
        r.FQDN = fqdn;
        r.Server = server;
        r.Resolver = server;
        r.Error = e.what();
        return r;
    }
}

DNSTestResult doLoopbackDNSLookup(const std::string& fqdn) {
    return doNslookupAgainst(fqdn, "127.0.0.1");
}

DNSTestResult doUpstreamDNSLookup(const std::string& fqdn, const std::string& server) {
    return doNslookupAgainst(fqdn, server);
}

DNSSummary collectDNSLookups(const std::string& canary, const std::string& upstreamServer) {
    DNSSummary s;
    s.CanaryFQDN = canary;
    s.SystemLookup = doSystemDNSLookup(canary);
    s.LoopbackLookup = doLoopbackDNSLookup(canary);
    s.UpstreamLookup = doUpstreamDNSLookup(canary, upstreamServer);
    // A second, separate query, after the two nslookup runs.
    s.CanaryLookup = doDNSLookup(canary);
    return s;
}

}  // namespace velkaro
