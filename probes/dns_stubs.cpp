/*
 * Answers the lookup and listener calls with fixed results, without touching the network or
 * starting a tool. The two collectors return empty values, while the single lookups still fill in
 * the name and server they were asked about.
 */
#include "probes/probes.h"

// Placeholders until the lookups and the listener scan land.
namespace velkaro {

DNSSummary collectDNSLookups(const std::string&, const std::string&) { return {}; }
std::vector<PortBinding> collectLoopback53Listeners(const std::string&) { return {}; }

}  // namespace velkaro

#include "probes/dns.h"

namespace velkaro {

DNSTestResult doSystemDNSLookup(const std::string& fqdn) {
    DNSTestResult r;
    r.FQDN = fqdn;
    r.Server = "system";
    r.Resolver = "system_default";
    // The error text carries the name, so the result explains itself when read alone.
    r.Error = "lookup " + fqdn + ": not implemented";
    return r;
}
DNSTestResult doDNSLookup(const std::string& fqdn) { return doSystemDNSLookup(fqdn); }
// Both Server and Resolver take the server's text; the remaining fields keep their defaults.
DNSTestResult doNslookupAgainst(const std::string& fqdn, const std::string& server) {
    DNSTestResult r;
    r.FQDN = fqdn;
    r.Server = server;
    r.Resolver = server;
    return r;
}
DNSTestResult doLoopbackDNSLookup(const std::string& fqdn) {
    return doNslookupAgainst(fqdn, "127.0.0.1");
}
DNSTestResult doUpstreamDNSLookup(const std::string& fqdn, const std::string& server) {
    return doNslookupAgainst(fqdn, server);
}

}  // namespace velkaro
