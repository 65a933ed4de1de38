#include "host/host.h"

// Placeholders until the collectors land.
namespace velkaro {

SystemInfo collectSystemInfo() { return {}; }
HostsFileInfo collectHostsFileInfo() { return {}; }
ProxyInfo collectProxySettings() { return {}; }
AgentStatus collectAgentStatus(const std::string&, const std::vector<resolverTarget>&,
                               const std::string&) {
    return {};
}
AgentArtifacts collectAgentArtifacts(const std::string&) { return {}; }

}  // namespace velkaro
