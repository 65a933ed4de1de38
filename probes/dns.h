// The canary lookups: through the system resolver and through nslookup.
#pragma once

#include <string>
#include <vector>

#include "report/records.h"

namespace velkaro {

/// One lookup through the operating system's resolver.
DNSTestResult doSystemDNSLookup(const std::string& fqdn);

/// `doSystemDNSLookup`; also the name lookup of the API stage.
DNSTestResult doDNSLookup(const std::string& fqdn);

/// A system lookup of `fqdn` that never ran or whose result was lost.
DNSTestResult systemLookupNotRun(const std::string& fqdn, const std::string& failure);

/// An nslookup of `fqdn` against `server` that never ran or whose result was lost.
DNSTestResult nslookupNotRun(const std::string& fqdn, const std::string& server,
                             const std::string& failure);

/// One run of `nslookup FQDN SERVER`.
DNSTestResult doNslookupAgainst(const std::string& fqdn, const std::string& server);

DNSTestResult doLoopbackDNSLookup(const std::string& fqdn);
DNSTestResult doUpstreamDNSLookup(const std::string& fqdn, const std::string& server);

}  // namespace velkaro
