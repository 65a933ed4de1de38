// Windows: the adapter table from GetAdaptersAddresses, the host's domain
// from GetNetworkParams and the suffix search lists (Group Policy and local)
// from the registry, copied into plain records with the reason of any read
// that failed. All rules about them live in adapter_table.cpp.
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

/// Adds "CALL: message" to the table's error text.
void noteFailure(std::string& error, std::string_view call, DWORD code) {
    if (!error.empty()) error += "; ";
    error += call;
    error += ": ";
    error += win32::errorMessage(code);
}

// The sizes these calls ask for can grow between two calls (a VPN connects, a
// policy is applied): each retries with the larger size a few times.
constexpr int kReadAttempts = 4;

std::string primarySuffix(std::string& error) {
    ULONG size = sizeof(FIXED_INFO);
    std::unique_ptr<unsigned char[]> buf;
    DWORD rc = ERROR_BUFFER_OVERFLOW;
    for (int attempt = 0; attempt < kReadAttempts && rc == ERROR_BUFFER_OVERFLOW; ++attempt) {
        buf = std::make_unique<unsigned char[]>(size);
        rc = GetNetworkParams(reinterpret_cast<FIXED_INFO*>(buf.get()), &size);
    }
    if (rc != ERROR_SUCCESS) {
        noteFailure(error, "GetNetworkParams", rc);
        return {};
    }
    return ansiText(reinterpret_cast<FIXED_INFO*>(buf.get())->DomainName);
}

/// A REG_SZ value under HKLM; empty text when it is not set.
std::string registryText(const wchar_t* key, const wchar_t* name, std::string_view label,
                         std::string& error) {
    std::wstring value(256, L'\0');
    LSTATUS rc = ERROR_MORE_DATA;
    for (int attempt = 0; attempt < kReadAttempts && rc == ERROR_MORE_DATA; ++attempt) {
        DWORD bytes = static_cast<DWORD>(value.size() * sizeof(wchar_t));
        rc = RegGetValueW(HKEY_LOCAL_MACHINE, key, name, RRF_RT_REG_SZ, nullptr, value.data(),
                          &bytes);
        if (rc == ERROR_SUCCESS) {
            value.resize(wcsnlen(value.c_str(), value.size()));
            return win32::toUTF8(value);
        }
        if (rc == ERROR_MORE_DATA) value.assign(bytes / sizeof(wchar_t) + 1, L'\0');
    }
    if (rc != ERROR_FILE_NOT_FOUND) noteFailure(error, label, static_cast<DWORD>(rc));
    return {};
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
            out.IPv4Addresses.push_back(
                {addressText(u->Address), u->DadState == IpDadStatePreferred});
    for (auto* d = a.FirstDnsServerAddress; d != nullptr; d = d->Next)
        out.DNSServers.push_back(addressText(d->Address));
    for (auto* g = a.FirstGatewayAddress; g != nullptr; g = g->Next)
        out.Gateways.push_back(addressText(g->Address));
    return out;
}

}  // namespace

std::optional<SystemAdapterTable> readSystemAdapterTable() {
    SystemAdapterTable table;
    // Its functions are delay-loaded: a DLL that is not there is this
    // reading's failure, not the process's end.
    if (std::string err = win32::systemDLLError("iphlpapi.dll"); !err.empty()) {
        table.Error = err;
        return table;
    }
    const ULONG flags = GAA_FLAG_INCLUDE_GATEWAYS | GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST;
    ULONG size = 16 * 1024;
    std::unique_ptr<unsigned char[]> buf;
    ULONG rc = ERROR_BUFFER_OVERFLOW;
    for (int attempt = 0; attempt < kReadAttempts && rc == ERROR_BUFFER_OVERFLOW; ++attempt) {
        buf = std::make_unique<unsigned char[]>(size);
        rc = GetAdaptersAddresses(AF_UNSPEC, flags, nullptr,
                                  reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.get()), &size);
    }
    if (rc == ERROR_SUCCESS) {
        for (auto* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.get()); a != nullptr;
             a = a->Next)
            table.Adapters.push_back(adapterRecord(*a));
    } else if (rc != ERROR_NO_DATA) {
        noteFailure(table.Error, "GetAdaptersAddresses", rc);
    }
    table.PrimarySuffix = primarySuffix(table.Error);
    table.PolicySearchList = registryText(
        L"SOFTWARE\\Policies\\Microsoft\\Windows NT\\DNSClient", L"SearchList",
        "RegGetValue HKLM\\SOFTWARE\\Policies\\Microsoft\\Windows NT\\DNSClient\\SearchList",
        table.Error);
    table.SearchList = registryText(
        L"SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters", L"SearchList",
        "RegGetValue HKLM\\SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters\\SearchList",
        table.Error);
    return table;
}

}  // namespace velkaro
