// POSIX only: the system resolver through getaddrinfo.
#include "probes/resolver_posix.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <system_error>

#include "util/text.h"

namespace velkaro {

namespace {

std::string describe(int status, int savedErrno) {
    switch (status) {
        case EAI_NONAME:
#if defined(EAI_NODATA) && EAI_NODATA != EAI_NONAME
        case EAI_NODATA:  // the name exists but has no address
#endif
            return kNoSuchHost;
        case EAI_SYSTEM:
            if (savedErrno != 0) return std::system_category().message(savedErrno);
            break;
        default:
            break;
    }
    return gai_strerror(status);
}

std::string addressText(const sockaddr* sa, socklen_t len) {
    char buf[INET6_ADDRSTRLEN] = {};
    if (sa == nullptr) return {};
    if (sa->sa_family == AF_INET && len >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
        auto* in = reinterpret_cast<const sockaddr_in*>(sa);
        if (inet_ntop(AF_INET, &in->sin_addr, buf, sizeof buf) == nullptr) return {};
    } else if (sa->sa_family == AF_INET6 && len >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
        auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
        if (inet_ntop(AF_INET6, &in6->sin6_addr, buf, sizeof buf) == nullptr) return {};
    } else {
        return {};
    }
    return parseIP(buf);
}

}  // namespace

ResolvedHost resolveHostWith(const std::string& name, const AddrInfoCalls& calls) {
    auto call = [&](std::vector<std::string>& addresses) -> std::optional<std::string> {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        // One entry per address instead of one per socket type.
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* list = nullptr;
        errno = 0;
        int status = calls.getAddrInfo(name.c_str(), nullptr, &hints, &list);
        int savedErrno = errno;
        if (status != 0) return describe(status, savedErrno);
        for (const addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
            std::string text = addressText(ai->ai_addr, ai->ai_addrlen);
            if (!text.empty()) addresses.push_back(std::move(text));
        }
        if (list != nullptr) calls.freeAddrInfo(list);
        return std::nullopt;
    };
    return resolveWithCall(name, call);
}

ResolvedHost resolveHost(const std::string& name) { return resolveHostWith(name, AddrInfoCalls{}); }

}  // namespace velkaro
