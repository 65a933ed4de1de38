#include "netconfig/ipconfig.h"

#include <algorithm>
#include <utility>

#include "netconfig/adapter_dns.h"
#include "netconfig/adapter_table.h"
#include "netconfig/adapters.h"
#include "netconfig/dns_suffixes.h"
#include "netconfig/netconfig.h"
#include "util/lines.h"
#include "util/process.h"

namespace velkaro {

LineList splitIPConfigLines(std::string_view raw) {
    LineList lines;
    // Sized once: the text, and a length byte for each line.
    lines.reserve(raw.size(), static_cast<size_t>(std::count(raw.begin(), raw.end(), '\n')) + 1);
    forEachLine(raw, [&](std::string_view line) { lines.push_back(line); });
    // The report lists the text as the tool printed it: every line feed ends a
    // line, so an empty line follows the last one.
    if (raw.empty() || raw.back() == '\n') lines.push_back({});
    return lines;
}

void applyIPConfigResult(NetworkDiagnostics& net, CommandResult result) {
    // The run is not kept: its text moves into the record.
    net.IPConfigRaw = std::move(result.Stdout.empty() ? result.Stderr : result.Stdout);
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
