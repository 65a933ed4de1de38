/*
 * Looks a name up in two ways, through resolveHost and through an nslookup run, and gives both the
 * same DNSTestResult shape. The loopback and upstream variants differ only in the server they pass
 * on. Standard exceptions become the Error text of a result, so one failed lookup does not unwind
 * into the caller.
 */
#include "probes/dns.h"

#include <exception>

#include "probes/nslookup.h"
#include "probes/probes.h"
#include "probes/resolver.h"
#include "util/process.h"

namespace velkaro {

DNSTestResult systemLookupNotRun(const std::string& fqdn, const std::string& failure) {
    DNSTestResult r;
    r.FQDN = fqdn;
    r.Server = "system";
    r.Resolver = "system_default";
    r.Error = failure;
    return r;
}

DNSTestResult nslookupNotRun(const std::string& fqdn, const std::string& server,
                             const std::string& failure) {
    DNSTestResult r;
    r.FQDN = fqdn;
    r.Server = server;
    r.Resolver = server;
    r.Error = failure;
    return r;
}

DNSTestResult doSystemDNSLookup(const std::string& fqdn) {
    // Starting from the not-run record with an empty error gives success and failure the same
    // FQDN, Server and Resolver.
    DNSTestResult r = systemLookupNotRun(fqdn, "");
    try {
        ResolvedHost host = resolveHost(fqdn);
        if (!host.error.empty()) {
            r.Error = std::move(host.error);
            return r;
        }
        r.IPs = std::move(host.addresses);
        r.Success = true;
    } catch (const std::exception& e) {
        // Drops addresses stored before the throw, so a result with this error lists none.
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
        return nslookupNotRun(fqdn, server, e.what());
    }
}

DNSTestResult doLoopbackDNSLookup(const std::string& fqdn) {
    return doNslookupAgainst(fqdn, "127.0.0.1");
}

DNSTestResult doUpstreamDNSLookup(const std::string& fqdn, const std::string& server) {
    return doNslookupAgainst(fqdn, server);
}

}  // namespace velkaro
