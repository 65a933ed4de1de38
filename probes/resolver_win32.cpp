// Windows only: the system resolver through GetAddrInfoW.
#include "probes/resolver_win32.h"

#include "util/text.h"

namespace velkaro {

namespace {

std::string describe(INT status) {
    // WSANO_DATA: the name exists but has no address of the kind asked for.
    if (status == WSAHOST_NOT_FOUND || status == WSANO_DATA) return kNoSuchHost;
    return win32::errorMessage(static_cast<DWORD>(status));
}

std::string addressText(const sockaddr* sa, size_t len) {
    char buf[INET6_ADDRSTRLEN] = {};
    if (sa == nullptr) return {};
    if (sa->sa_family == AF_INET && len >= sizeof(sockaddr_in)) {
        auto* in = reinterpret_cast<const sockaddr_in*>(sa);
        if (inet_ntop(AF_INET, &in->sin_addr, buf, sizeof buf) == nullptr) return {};
    } else if (sa->sa_family == AF_INET6 && len >= sizeof(sockaddr_in6)) {
        auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
        if (inet_ntop(AF_INET6, &in6->sin6_addr, buf, sizeof buf) == nullptr) return {};
    } else {
        return {};
    }
    return parseIP(buf);
}

/// Winsock for the length of one lookup; started and stopped in pairs, so
/// other users of Winsock in the process are not disturbed.
class WinsockSession {
  public:
    WinsockSession() {
        WSADATA data;
        status_ = WSAStartup(MAKEWORD(2, 2), &data);
    }
    ~WinsockSession() {
        if (status_ == 0) WSACleanup();
    }
    WinsockSession(const WinsockSession&) = delete;
    WinsockSession& operator=(const WinsockSession&) = delete;
    int status() const { return status_; }

  private:
    int status_ = 0;
};

}  // namespace

ResolvedHost resolveHostWith(const std::string& name, const AddrInfoCalls& calls) {
    auto call = [&](std::vector<std::string>& addresses) -> std::optional<std::string> {
        ADDRINFOW hints{};
        hints.ai_family = AF_UNSPEC;
        // One entry per address instead of one per socket type.
        hints.ai_socktype = SOCK_STREAM;
        std::wstring wide = win32::toWide(name);
        // Owned from here on: freed also when a conversion below runs out of memory.
        win32::Scoped<AddrInfoTraits> list(nullptr, AddrInfoTraits{calls.freeAddrInfo});
        INT status = calls.getAddrInfo(wide.c_str(), nullptr, &hints, list.put());
        if (status != 0) return describe(status);
        for (const ADDRINFOW* ai = list.get(); ai != nullptr; ai = ai->ai_next) {
            std::string text = addressText(ai->ai_addr, ai->ai_addrlen);
            if (!text.empty()) addresses.push_back(std::move(text));
        }
        return std::nullopt;
    };
    return resolveWithCall(name, call);
}

ResolvedHost resolveHost(const std::string& name) {
    WinsockSession winsock;
    if (winsock.status() != 0) {
        return {
            {},
            "lookup " + name + ": " + win32::errorMessage(static_cast<DWORD>(winsock.status()))};
    }
    return resolveHostWith(name, AddrInfoCalls{});
}

}  // namespace velkaro
