// Network configuration stages: what ipconfig and the registry say, the
// default gateway and the two pings.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "report/records.h"

namespace velkaro {

/// Stage 1: runs `ipconfig /all` once and fills IPConfigRaw, IPConfigLines,
/// DNSSuffixes, Adapters (marked), VPNLikeAdapters, VirtualizationAdapters
/// and DefaultGateway. When the text holds none of the English labels
/// (another display language), the derived fields come from one reading of
/// the system's adapter table where there is one, with Source "system adapter
/// table" and, when a part of it could not be read, the reason as the DNS
/// suffixes' parse error.
void collectIPConfig(NetworkDiagnostics& net);

/// Per-interface DNS values from the registry.
std::vector<RegistryDNS> collectRegistryDNS();

/// The default gateway from the ipconfig text, or empty text.
std::string parseDefaultGateway(std::string_view ipconfigOutput);

/// `ping -n 3 TARGET` through the runner.
CommandResult pingHost(const std::string& target);

/// The ping of `target` when it never ran or its result was lost.
CommandResult pingNotRun(const std::string& target, const std::string& failure);

/// What the report holds for the gateway ping when no gateway was found.
CommandResult gatewayPingPlaceholder();

/// The network section when ipconfig could not be read: `failure` as its text.
NetworkDiagnostics ipconfigNotRead(const std::string& failure);

}  // namespace velkaro
