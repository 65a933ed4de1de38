#include "netconfig/ipconfig.h"

#include "netconfig/adapter_dns.h"
#include "netconfig/adapter_table.h"
#include "netconfig/adapters.h"
#include "netconfig/dns_suffixes.h"
#include "netconfig/netconfig.h"
#include "util/lines.h"
#include "util/process.h"

namespace velkaro {

std::vector<std::string> splitIPConfigLines(std::string_view raw) {
    std::vector<std::string> lines;
    forEachLine(raw, [&](std::string_view line) { lines.emplace_back(line); });
    // The report lists the text as the tool printed it: every line feed ends a
    // line, so an empty line follows the last one.
    if (raw.empty() || raw.back() == '\n') lines.emplace_back();
    return lines;
}

void applyIPConfigResult(NetworkDiagnostics& net, const CommandResult& result) {
    net.IPConfigRaw = toolText(result);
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
    net.DefaultGateway = parseDefaultGateway(net.IPConfigRaw);
    if (net.IPConfigRaw.empty() || hasEnglishSettingLabels(net.IPConfigRaw)) return;
    // Read once: every field made of the table, the gateway too, comes from
    // this one snapshot.
    if (auto table = readSystemAdapterTable()) applySystemAdapterTable(net, *table);
}

}  // namespace velkaro
