// Windows: the adapter table from GetAdaptersAddresses, the host's domain
// from GetNetworkParams and the suffix search list from the registry, copied
// into plain records. All rules about them live in adapter_table.cpp.
#include <cstdio>
#include <memory>

#include "netconfig/adapter_table.h"
#include "util/system_dll.h"
#include "util/win32_support.h"
// clang-format off
#include <iphlpapi.h>
// clang-format on

namespace velkaro {

namespace {

/// An address as ipconfig prints it: dotted IPv4, or IPv6 with "%zone" when
/// it has a scope (link-local addresses and site-local DNS servers).
std::string addressText(const SOCKET_ADDRESS& sa) {
    if (sa.lpSockaddr == nullptr) return {};
    char buf[INET6_ADDRSTRLEN + 16] = {};
    if (sa.lpSockaddr->sa_family == AF_INET) {
        auto* in = reinterpret_cast<const sockaddr_in*>(sa.lpSockaddr);
        if (!inet_ntop(AF_INET, &in->sin_addr, buf, sizeof buf)) return {};
        return buf;
    }
    if (sa.lpSockaddr->sa_family == AF_INET6) {
        auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa.lpSockaddr);
        if (!inet_ntop(AF_INET6, &in6->sin6_addr, buf, sizeof buf)) return {};
        std::string text = buf;
        if (in6->sin6_scope_id != 0) {
            text += '%';
            text += std::to_string(in6->sin6_scope_id);
        }
        return text;
    }
    return {};
}

std::string wideText(const wchar_t* s) { return s ? win32::toUTF8(s) : std::string(); }

/// Text in the system's ANSI code page (GetNetworkParams gives no other) as UTF-8.
std::string ansiText(const char* s) {
    std::string_view bytes(s);
    if (bytes.empty()) return {};
    int n =
        MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    if (n <= 0) return {};
    std::wstring wide(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), wide.data(), n);
    return win32::toUTF8(wide);
}

std::string primarySuffix() {
    ULONG size = 0;
    if (GetNetworkParams(nullptr, &size) != ERROR_BUFFER_OVERFLOW || size == 0) return {};
    auto buf = std::make_unique<unsigned char[]>(size);
    auto* info = reinterpret_cast<FIXED_INFO*>(buf.get());
    if (GetNetworkParams(info, &size) != ERROR_SUCCESS) return {};
    return ansiText(info->DomainName);
}

std::string searchList() {
    const wchar_t* key = L"SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters";
    DWORD bytes = 0;
    if (RegGetValueW(HKEY_LOCAL_MACHINE, key, L"SearchList", RRF_RT_REG_SZ, nullptr, nullptr,
                     &bytes) != ERROR_SUCCESS ||
        bytes == 0)
        return {};
    std::wstring value(bytes / sizeof(wchar_t) + 1, L'\0');
    bytes = static_cast<DWORD>(value.size() * sizeof(wchar_t));
    if (RegGetValueW(HKEY_LOCAL_MACHINE, key, L"SearchList", RRF_RT_REG_SZ, nullptr, value.data(),
                     &bytes) != ERROR_SUCCESS)
        return {};
    value.resize(wcsnlen(value.c_str(), value.size()));
    return win32::toUTF8(value);
}

SystemAdapter adapterRecord(const IP_ADAPTER_ADDRESSES& a) {
    SystemAdapter out;
    out.FriendlyName = wideText(a.FriendlyName);
    out.Description = wideText(a.Description);
    out.IfType = a.IfType;
    out.Connected = a.OperStatus == IfOperStatusUp;
    out.DNSSuffix = wideText(a.DnsSuffix);
    out.DHCPEnabled = (a.Flags & IP_ADAPTER_DHCP_ENABLED) != 0;
    out.DHCPServer = addressText(a.Dhcpv4Server);
    for (auto* u = a.FirstUnicastAddress; u != nullptr; u = u->Next)
        if (u->Address.lpSockaddr && u->Address.lpSockaddr->sa_family == AF_INET)
            out.IPv4Addresses.push_back(addressText(u->Address));
    for (auto* d = a.FirstDnsServerAddress; d != nullptr; d = d->Next)
        out.DNSServers.push_back(addressText(d->Address));
    for (auto* g = a.FirstGatewayAddress; g != nullptr; g = g->Next)
        out.Gateways.push_back(addressText(g->Address));
    return out;
}

}  // namespace

std::optional<SystemAdapterTable> readSystemAdapterTable() {
    if (!win32::systemDLLError("iphlpapi.dll").empty()) return std::nullopt;
    const ULONG flags = GAA_FLAG_INCLUDE_GATEWAYS | GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST;
    ULONG size = 16 * 1024;
    std::unique_ptr<unsigned char[]> buf;
    ULONG rc = ERROR_BUFFER_OVERFLOW;
    // The table can grow between the two calls; a few tries settle it.
    for (int attempt = 0; attempt < 4 && rc == ERROR_BUFFER_OVERFLOW; ++attempt) {
        buf = std::make_unique<unsigned char[]>(size);
        rc = GetAdaptersAddresses(AF_UNSPEC, flags, nullptr,
                                  reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.get()), &size);
    }
    if (rc != ERROR_SUCCESS && rc != ERROR_NO_DATA) return std::nullopt;

    SystemAdapterTable table;
    table.PrimarySuffix = primarySuffix();
    table.SearchList = searchList();
    if (rc == ERROR_SUCCESS)
        for (auto* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.get()); a != nullptr;
             a = a->Next)
            table.Adapters.push_back(adapterRecord(*a));
    return table;
}

}  // namespace velkaro
