// POSIX resolver internals, open to tests so that failures can be simulated
// without a query ever leaving the machine.
#pragma once

#include <netdb.h>

#include "probes/resolver.h"

namespace velkaro {

/// The resolver entry points `resolveHostWith` calls.
struct AddrInfoCalls {
    int (*getAddrInfo)(const char* node, const char* service, const addrinfo* hints,
                       addrinfo** res) = ::getaddrinfo;
    void (*freeAddrInfo)(addrinfo* res) = ::freeaddrinfo;
};

/// `resolveHost` through the given entry points.
ResolvedHost resolveHostWith(const std::string& name, const AddrInfoCalls& calls);

}  // namespace velkaro
