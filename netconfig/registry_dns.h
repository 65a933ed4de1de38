// NameServer and DhcpNameServer per TCP/IP interface, as `reg query /s`
// prints them.
#pragma once

#include <string_view>
#include <vector>

#include "report/records.h"

namespace velkaro {

/// The key whose subkeys are the interfaces.
inline constexpr std::string_view kTcpipInterfacesKey =
    "HKLM\\SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters\\Interfaces";

/// One entry per key that has a NameServer or DhcpNameServer address, in the
/// order printed. Text without key lines gives an empty list.
std::vector<RegistryDNS> parseRegistryDNS(std::string_view regOutput);

}  // namespace velkaro
