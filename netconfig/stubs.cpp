/*
 * Each function here returns a default-constructed value or leaves its argument untouched, and no
 * tool is run.
 */
#include "netconfig/netconfig.h"

// Placeholders until the readers land.
namespace velkaro {

void collectIPConfig(NetworkDiagnostics&) {}
std::vector<RegistryDNS> collectRegistryDNS() { return {}; }
std::string parseDefaultGateway(std::string_view) { return {}; }
CommandResult pingHost(const std::string&) { return {}; }
CommandResult gatewayPingPlaceholder() { return {}; }

}  // namespace velkaro
