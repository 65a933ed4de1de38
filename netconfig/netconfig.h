// Network configuration stages: what ipconfig and the registry say, the
// default gateway and the two pings.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "report/records.h"

namespace velkaro {

/// Stage 1: runs `ipconfig /all` once and fills IPConfigRaw, IPConfigLines,
/// DNSSuffixes, Adapters (marked), VPNLikeAdapters and VirtualizationAdapters.
/// When the text holds none of the English labels (another display language),
/// the derived fields come from the system's adapter table where there is one,
/// with Source "system adapter table".
void collectIPConfig(NetworkDiagnostics& net);

/// The default gateway from where stage 1 took its values: the ipconfig text,
/// or the system's adapter table.
std::string collectDefaultGateway(const NetworkDiagnostics& net);

/// Per-interface DNS values from the registry.
std::vector<RegistryDNS> collectRegistryDNS();

/// The default gateway from the ipconfig text, or empty text.
std::string parseDefaultGateway(std::string_view ipconfigOutput);

/// `ping -n 3 TARGET` through the runner.
CommandResult pingHost(const std::string& target);

/// What the report holds for the gateway ping when no gateway was found.
CommandResult gatewayPingPlaceholder();

}  // namespace velkaro
