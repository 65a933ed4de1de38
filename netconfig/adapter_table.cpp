#include "netconfig/adapter_table.h"

#include <array>

#include "netconfig/adapter_dns.h"
#include "netconfig/gateway.h"
#include "util/text.h"

namespace velkaro {

namespace {

// Every English ipconfig /all holds some of these: the header block its suffix
// labels, every adapter block its DHCP and media or address labels.
constexpr std::array<std::string_view, 9> kEnglishSettingLabels = {
    "primary dns suffix",
    "connection-specific dns suffix",
    "dns suffix search list",
    "dhcp enabled",
    "dhcp server",
    "dns servers",
    "default gateway",
    "media state",
    "ipv4 address",
};

// ipconfig leaves the loopback interface out.
bool listedByIPConfig(const SystemAdapter& a) { return a.IfType != kIfTypeLoopback; }

/// Canonical addresses of `texts`; those that do not parse (a zone) dropped,
/// as the ipconfig reader drops them.
std::vector<std::string> parsedAddresses(const std::vector<std::string>& texts) {
    std::vector<std::string> out;
    for (const auto& t : texts) {
        std::string ip = parseIP(t);
        if (!ip.empty()) out.push_back(std::move(ip));
    }
    return out;
}

/// The last preferred IPv4 address of a connected adapter; ipconfig shows
/// none for a disconnected one, and marks the others so that its reader
/// drops them.
std::string lastIPv4(const SystemAdapter& a) {
    if (!a.Connected) return {};
    std::string last;
    for (const auto& address : a.IPv4Addresses) {
        if (!address.Preferred) continue;
        std::string ip = parseIP(address.Text);
        if (!ip.empty() && ip.find(':') == std::string::npos) last = std::move(ip);
    }
    return last;
}

}  // namespace

bool hasEnglishSettingLabels(std::string_view ipconfigOutput) {
    std::size_t pos = 0;
    while (pos <= ipconfigOutput.size()) {
        std::size_t end = ipconfigOutput.find('\n', pos);
        if (end == std::string_view::npos) end = ipconfigOutput.size();
        std::string lowered = toLower(ipconfigOutput.substr(pos, end - pos));
        for (auto label : kEnglishSettingLabels)
            if (lowered.find(label) != std::string::npos) return true;
        pos = end + 1;
    }
    return false;
}

std::string adapterHeaderName(const SystemAdapter& adapter) {
    std::string_view kind;
    switch (adapter.IfType) {
        case kIfTypeEthernet:
            kind = "Ethernet";
            break;
        case kIfTypeWireless:
            kind = "Wireless LAN";
            break;
        case kIfTypeTunnel:
            kind = "Tunnel";
            break;
        case kIfTypePPP:
            kind = "PPP";
            break;
        default:
            kind = "Unknown";
            break;
    }
    return std::string(kind) + " adapter " + adapter.FriendlyName;
}

std::vector<std::string> suffixSearchListFromTable(const SystemAdapterTable& table) {
    if (auto policy = parseList(table.PolicySearchList); !policy.empty()) return policy;
    if (auto local = parseList(table.SearchList); !local.empty()) return local;
    // Without a configured list the resolver devises one, and ipconfig shows
    // it: the host's own domain, then each connected adapter's suffix.
    std::vector<std::string> built{table.PrimarySuffix};
    for (const auto& a : table.Adapters)
        if (listedByIPConfig(a) && a.Connected) built.push_back(a.DNSSuffix);
    for (auto& suffix : built) suffix = trimSpace(suffix);
    return dedupeStrings(built);
}

DNSSuffixInfo dnsSuffixesFromTable(const SystemAdapterTable& table) {
    DNSSuffixInfo info;
    info.Source = kAdapterTableSource;
    info.PrimarySuffix = trimSpace(table.PrimarySuffix);
    info.SuffixSearchList = suffixSearchListFromTable(table);
    info.ParseError = table.Error;
    for (const auto& a : table.Adapters) {
        if (!listedByIPConfig(a)) continue;
        if (std::string suffix = trimSpace(a.DNSSuffix); !suffix.empty())
            info.ConnectionSuffixes.push_back(std::move(suffix));
        // ipconfig prints one "DHCP Enabled" line per adapter; the last one decides.
        info.DHCPEnabled = a.DHCPEnabled;
        if (a.Connected && a.DHCPEnabled) {
            std::string server = parseIP(a.DHCPServer);
            if (!server.empty() && !ipCategory(server).isUnspecified) info.DHCPServer = server;
        }
    }
    return info;
}

std::vector<AdapterDNS> adapterDNSFromTable(const SystemAdapterTable& table) {
    std::vector<AdapterDNS> out;
    for (const auto& a : table.Adapters) {
        if (!listedByIPConfig(a)) continue;
        AdapterDNS entry;
        entry.Name = adapterHeaderName(a);
        if (a.Connected) entry.DNSServers = dedupeStrings(parsedAddresses(a.DNSServers));
        entry.Source = kAdapterTableSource;
        out.push_back(std::move(entry));
    }
    markDifferentFromPrimary(out);
    return out;
}

AdapterClassification classifyAdaptersFromTable(const SystemAdapterTable& table) {
    AdapterClassification lists;
    for (const auto& a : table.Adapters) {
        if (!listedByIPConfig(a)) continue;
        AdapterInfo info;
        info.Name = adapterHeaderName(a);
        info.Description = trimSpace(a.Description);
        info.IPv4 = lastIPv4(a);
        info.Active = a.Connected && !info.IPv4.empty();
        classifyAdapter(info, lists);
    }
    return lists;
}

std::string defaultGatewayFromTable(const SystemAdapterTable& table) {
    for (const auto& a : table.Adapters) {
        if (!listedByIPConfig(a) || !a.Connected) continue;
        for (const auto& g : a.Gateways) {
            std::string gw = sanitizeGateway(g);
            if (!gw.empty()) return gw;
        }
    }
    return {};
}

void applySystemAdapterTable(NetworkDiagnostics& net, const SystemAdapterTable& table) {
    net.DNSSuffixes = dnsSuffixesFromTable(table);
    net.Adapters = adapterDNSFromTable(table);
    auto classified = classifyAdaptersFromTable(table);
    net.VPNLikeAdapters = std::move(classified.vpnLike);
    net.VirtualizationAdapters = std::move(classified.virt);
    net.DefaultGateway = defaultGatewayFromTable(table);
}

}  // namespace velkaro
