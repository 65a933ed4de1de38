// Address lists built by hand for the fake getaddrinfo/GetAddrInfoW of the
// system lookup tests (addrinfo on POSIX, ADDRINFOW on Windows).
#pragma once

#ifdef _WIN32
#include "util/win32_support.h"
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <string>

namespace velkaro::test {

/// One list entry for a numeric address text (IPv6 when it holds a colon),
/// with its own heap sockaddr; free with `deleteAddrList`.
template <class AddrInfo>
AddrInfo* newAddrEntry(const std::string& text) {
    auto* ai = new AddrInfo{};
    if (text.find(':') != std::string::npos) {
        auto* sa = new sockaddr_in6{};
        sa->sin6_family = AF_INET6;
        inet_pton(AF_INET6, text.c_str(), &sa->sin6_addr);
        ai->ai_family = AF_INET6;
        ai->ai_addr = reinterpret_cast<sockaddr*>(sa);
        ai->ai_addrlen = sizeof *sa;
    } else {
        auto* sa = new sockaddr_in{};
        sa->sin_family = AF_INET;
        inet_pton(AF_INET, text.c_str(), &sa->sin_addr);
        ai->ai_family = AF_INET;
        ai->ai_addr = reinterpret_cast<sockaddr*>(sa);
        ai->ai_addrlen = sizeof *sa;
    }
    return ai;
}

/// Frees a list of `newAddrEntry` entries; an entry of another family must
/// carry a plain heap sockaddr.
template <class AddrInfo>
void deleteAddrList(AddrInfo* list) {
    while (list != nullptr) {
        AddrInfo* next = list->ai_next;
        if (list->ai_family == AF_INET6)
            delete reinterpret_cast<sockaddr_in6*>(list->ai_addr);
        else if (list->ai_family == AF_INET)
            delete reinterpret_cast<sockaddr_in*>(list->ai_addr);
        else
            delete list->ai_addr;
        delete list;
        list = next;
    }
}

}  // namespace velkaro::test
