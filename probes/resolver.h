// The operating system's name resolver (getaddrinfo / GetAddrInfoW).
#pragma once

#include <functional>
#include <optional>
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

/// The reason given when a name has no address.
inline constexpr const char* kNoSuchHost = "no such host";

/// One call of the platform's resolver: appends the canonical text of each
/// address it gave and returns the failure reason, nothing on success.
using ResolverCall = std::function<std::optional<std::string>(std::vector<std::string>& addresses)>;

/// The rules around the platform call that resolveHost shares on every
/// platform: a name with a NUL byte is never looked up, a failure becomes
/// "lookup NAME: REASON", and an answer without addresses counts as
/// "no such host".
ResolvedHost resolveWithCall(const std::string& name, const ResolverCall& call);

}  // namespace velkaro
