// The network configuration from the system's own adapter table, for an
// `ipconfig /all` that printed in another display language: the readers know
// only the English labels ("Standardgateway", "Passerelle par défaut" match
// none of them). The platform file fills the plain records below; everything
// made of them here is portable.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "netconfig/adapters.h"
#include "report/records.h"

namespace velkaro {

inline constexpr const char* kIPConfigSource = "ipconfig";
inline constexpr const char* kAdapterTableSource = "system adapter table";

/// Interface types (IANA ifType) that decide the word ipconfig puts before
/// "adapter" in a header.
enum : uint32_t {
    kIfTypeEthernet = 6,
    kIfTypePPP = 23,
    kIfTypeLoopback = 24,
    kIfTypeWireless = 71,
    kIfTypeTunnel = 131,
};

/// An IPv4 address of an adapter. ipconfig marks an address in the preferred
/// state "(Preferred)"; any other state (duplicate, tentative, deprecated)
/// gets another mark, which its reader does not take as an address.
struct UnicastAddress {
    std::string Text;
    bool Preferred = true;
};

/// One adapter as the system lists it. Addresses are texts as ipconfig prints
/// them: IPv6 addresses with a scope carry their "%zone".
struct SystemAdapter {
    std::string FriendlyName;
    std::string Description;
    uint32_t IfType = 0;
    bool Connected = false;  // operational status up; ipconfig's "Media disconnected" otherwise
    std::string DNSSuffix;   // connection-specific
    bool DHCPEnabled = false;
    std::string DHCPServer;
    std::vector<UnicastAddress> IPv4Addresses;
    std::vector<std::string> DNSServers;
    std::vector<std::string> Gateways;
};

/// One reading of the system's tables, taken once per run and used for every
/// field made of it, the default gateway included.
struct SystemAdapterTable {
    std::string PrimarySuffix;            // the host's own domain
    std::string PolicySearchList;         // the Group Policy SearchList, as stored
    std::string SearchList;               // the TCP/IP parameters' SearchList, as stored
    std::vector<SystemAdapter> Adapters;  // in the system's order
    /// Why a part could not be read, as the system describes it ("CALL:
    /// message", several joined with "; "); the fields hold what was read.
    std::string Error;
};

/// True when any line of the ipconfig text holds one of the English setting
/// labels the readers use. "adapter" (German headers hold it) and
/// "Description" (the French label is the same word) do not count.
bool hasEnglishSettingLabels(std::string_view ipconfigOutput);

/// The system's adapter table, with the reason of any part that could not be
/// read; none where there is none (the native build).
std::optional<SystemAdapterTable> readSystemAdapterTable();

/// The adapter's header as English ipconfig prints it, without the colon:
/// "Ethernet adapter Ethernet", "Wireless LAN adapter Wi-Fi".
std::string adapterHeaderName(const SystemAdapter& adapter);

/// The suffix search list as Windows builds it: the Group Policy list when one
/// is set, else the local one, else the primary suffix followed by the
/// connected adapters' suffixes, without duplicates.
std::vector<std::string> suffixSearchListFromTable(const SystemAdapterTable& table);

/// The DNS suffix record: primary suffix, connection suffixes, search list,
/// the last adapter's DHCP flag and the last DHCP server; the table's read
/// error as its parse error.
DNSSuffixInfo dnsSuffixesFromTable(const SystemAdapterTable& table);

/// One entry per adapter with the DNS servers of the connected ones, marked
/// against the first adapter that has any.
std::vector<AdapterDNS> adapterDNSFromTable(const SystemAdapterTable& table);

/// The VPN-like and virtualization adapters by the ipconfig reader's keywords.
AdapterClassification classifyAdaptersFromTable(const SystemAdapterTable& table);

/// The first usable gateway of the connected adapters, by the rules of the
/// ipconfig reader (sanitizeGateway), or empty text.
std::string defaultGatewayFromTable(const SystemAdapterTable& table);

/// Replaces the fields read from the ipconfig text (not the text itself nor
/// its lines), the default gateway included, with those of the table.
void applySystemAdapterTable(NetworkDiagnostics& net, const SystemAdapterTable& table);

}  // namespace velkaro
