// Windows resolver internals, open to tests so that failures can be simulated
// without a query ever leaving the machine.
#pragma once

#include "probes/resolver.h"
#include "util/win32_support.h"

namespace velkaro {

/// The resolver entry points `resolveHostWith` calls.
struct AddrInfoCalls {
    INT(WSAAPI* getAddrInfo)
    (PCWSTR node, PCWSTR service, const ADDRINFOW* hints, PADDRINFOW* res) = ::GetAddrInfoW;
    VOID(WSAAPI* freeAddrInfo)(PADDRINFOW res) = ::FreeAddrInfoW;
};

/// An address list that GetAddrInfoW gave, freed with the entry point that
/// belongs to the one that made it.
struct AddrInfoTraits {
    using Handle = PADDRINFOW;
    VOID(WSAAPI* freeAddrInfo)(PADDRINFOW res) = ::FreeAddrInfoW;
    static Handle none() { return nullptr; }
    static bool valid(Handle h) { return h != nullptr; }
    void close(Handle h) const { freeAddrInfo(h); }
};

/// `resolveHost` through the given entry points. Winsock must be started.
ResolvedHost resolveHostWith(const std::string& name, const AddrInfoCalls& calls);

}  // namespace velkaro
