// The operating system's name resolver (getaddrinfo / GetAddrInfoW).
#pragma once

#include <string>
#include <vector>

namespace velkaro {

/// What the system resolver said about one name.
struct ResolvedHost {
    std::vector<std::string> addresses;  ///< canonical text, in the resolver's order
    std::string error;                   ///< "lookup NAME: REASON"; empty on success
};

/// Every IPv4 and IPv6 address of `name`, with no time limit beyond the
/// resolver's own. A name that does not exist gives the reason "no such host".
ResolvedHost resolveHost(const std::string& name);

}  // namespace velkaro
