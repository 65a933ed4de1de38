#include "probes/probes.h"

// Placeholders until the TLS probes land.
namespace velkaro {

std::vector<resolverTarget> parseResolverTargets(std::string_view) { return {}; }
std::vector<APIReachability> collectAPIReachability(std::string_view) { return {}; }
std::vector<TLSConnectivity> collectResolverTLS(const std::vector<resolverTarget>&) { return {}; }

}  // namespace velkaro
