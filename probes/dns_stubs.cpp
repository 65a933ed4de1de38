#include "probes/probes.h"

// Placeholders until the lookups and the listener scan land.
namespace velkaro {

DNSSummary collectDNSLookups(const std::string&, const std::string&) { return {}; }
std::vector<PortBinding> collectLoopback53Listeners(const std::string&) { return {}; }

}  // namespace velkaro
