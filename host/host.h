// Host identity, hosts file, proxy settings and the agent's state.
#pragma once

#include <string>
#include <vector>

#include "report/records.h"

namespace velkaro {

SystemInfo collectSystemInfo();
HostsFileInfo collectHostsFileInfo();

/// The hosts file's entry when it could not be read: `failure` as its text.
HostsFileInfo hostsFileNotRead(const std::string& failure);

AgentArtifacts collectAgentArtifacts(const std::string& agentDir);

}  // namespace velkaro
