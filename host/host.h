// Host identity, hosts file, proxy settings and the agent's state.
#pragma once

#include <string>
#include <vector>

#include "report/records.h"

namespace velkaro {

SystemInfo collectSystemInfo();
HostsFileInfo collectHostsFileInfo();
ProxyInfo collectProxySettings();

/// The agent stage: process, version (from the executable in `agentDir`)
/// and expected configuration.
AgentStatus collectAgentStatus(const std::string& agentProcess, const std::string& agentDir,
                               const std::vector<resolverTarget>& resolverTargets,
                               const std::string& upstreamServer);

AgentArtifacts collectAgentArtifacts(const std::string& agentDir);

}  // namespace velkaro
