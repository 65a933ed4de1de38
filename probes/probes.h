// DNS lookups, TLS handshake probes and loopback :53 listeners.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "report/records.h"

namespace velkaro {

/// Parses "address=servername,..." into targets.
std::vector<resolverTarget> parseResolverTargets(std::string_view targetsOption);

/// The four lookups of the canary name, in their order.
DNSSummary collectDNSLookups(const std::string& canary, const std::string& upstreamServer);

/// The API stage: one entry per host of the api-hosts option.
std::vector<APIReachability> collectAPIReachability(std::string_view apiHosts);

/// The resolver stage: one handshake per target, in order.
std::vector<TLSConnectivity> collectResolverTLS(const std::vector<resolverTarget>& targets);

/// Sockets bound to loopback port 53, with their owners' names.
std::vector<PortBinding> collectLoopback53Listeners(const std::string& agentProcess);

}  // namespace velkaro
