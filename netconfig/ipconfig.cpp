#include "netconfig/ipconfig.h"

#include "netconfig/adapter_dns.h"
#include "netconfig/adapter_table.h"
#include "netconfig/adapters.h"
#include "netconfig/dns_suffixes.h"
#include "netconfig/netconfig.h"
#include "util/process.h"

namespace velkaro {

std::vector<std::string> splitIPConfigLines(std::string_view raw) {
    std::vector<std::string> lines;
    std::size_t pos = 0;
    for (;;) {
        std::size_t nl = raw.find('\n', pos);
        if (nl == std::string_view::npos) {
            lines.emplace_back(raw.substr(pos));
            return lines;
        }
        std::size_t end = nl;
        if (end > pos && raw[end - 1] == '\r') --end;
        lines.emplace_back(raw.substr(pos, end - pos));
        pos = nl + 1;
    }
}

void applyIPConfigResult(NetworkDiagnostics& net, const CommandResult& result) {
    net.IPConfigRaw = result.Stdout.empty() ? result.Stderr : result.Stdout;
    if (net.IPConfigRaw.empty()) return;
    net.IPConfigLines = splitIPConfigLines(net.IPConfigRaw);
    net.DNSSuffixes = parseDNSSuffixes(net.IPConfigRaw);
    net.Adapters = parseAdapterDNS(net.IPConfigRaw);
    markDifferentFromPrimary(net.Adapters);
    auto classified = classifyAdaptersFromIPConfig(net.IPConfigLines);
    net.VPNLikeAdapters = std::move(classified.vpnLike);
    net.VirtualizationAdapters = std::move(classified.virt);
}

void collectIPConfig(NetworkDiagnostics& net) {
    applyIPConfigResult(net, runCommand("ipconfig", {"/all"}));
    if (net.IPConfigRaw.empty() || hasEnglishSettingLabels(net.IPConfigRaw)) return;
    if (auto table = readSystemAdapterTable()) applySystemAdapterTable(net, *table);
}

std::string collectDefaultGateway(const NetworkDiagnostics& net) {
    if (net.DNSSuffixes.Source != kAdapterTableSource) return parseDefaultGateway(net.IPConfigRaw);
    auto table = readSystemAdapterTable();
    return table ? defaultGatewayFromTable(*table) : std::string();
}

}  // namespace velkaro
