#include "probes/probes.h"

// Placeholders until the probes land.
namespace velkaro {

std::vector<resolverTarget> parseResolverTargets(std::string_view) { return {}; }
DNSSummary collectDNSLookups(const std::string&, const std::string&) { return {}; }
std::vector<APIReachability> collectAPIReachability(std::string_view) { return {}; }
std::vector<TLSConnectivity> collectResolverTLS(const std::vector<resolverTarget>&) { return {}; }
std::vector<PortBinding> collectLoopback53Listeners(const std::string&) { return {}; }

}  // namespace velkaro
