#include "netconfig/adapter_dns.h"

#include <string>

#include "util/lines.h"
#include "util/text.h"

namespace velkaro {

namespace {

struct AdapterDNSWalk {
    AdapterDNS current;
    bool capturingDNS = false;
    std::vector<AdapterDNS> result;
};

/// Closes the current entry. Servers seen before the first header (or under
/// a header that is only a colon) belong to no adapter and are dropped.
void flushAdapterDNS(AdapterDNSWalk& walk) {
    if (walk.current.Name.empty()) return;
    walk.current.DNSServers = dedupeStrings(walk.current.DNSServers);
    walk.result.push_back(std::move(walk.current));
}

void addServer(AdapterDNSWalk& walk, std::string_view candidate) {
    std::string ip = parseIP(candidate);
    if (!ip.empty()) walk.current.DNSServers.push_back(std::move(ip));
}

}  // namespace

std::vector<AdapterDNS> parseAdapterDNS(std::string_view ipconfigOutput) {
    AdapterDNSWalk walk;
    forEachLine(ipconfigOutput, [&](std::string_view raw) {
        std::string trimmed = trimSpace(raw);
        if (trimmed.empty()) return;

        // Further servers stand alone on indented lines below the first.
        if (walk.capturingDNS && (raw.front() == ' ' || raw.front() == '\t')) {
            addServer(walk, trimmed);
            return;
        }
        if (trimmed.back() == ':' && raw.front() != ' ') {
            flushAdapterDNS(walk);
            walk.current = AdapterDNS{};
            walk.current.Name = trimmed.substr(0, trimmed.size() - 1);
            walk.current.Source = "ipconfig";
            walk.capturingDNS = false;
            return;
        }
        if (toLower(trimmed).find("dns servers") != std::string::npos) {
            std::size_t colon = trimmed.find(':');
            if (colon != std::string::npos) addServer(walk, trimSpace(trimmed.substr(colon + 1)));
            walk.capturingDNS = true;
            return;
        }
        walk.capturingDNS = false;
    });
    flushAdapterDNS(walk);
    return std::move(walk.result);
}

void markDifferentFromPrimary(std::vector<AdapterDNS>& adapters) {
    const std::vector<std::string>* baseline = nullptr;
    for (auto& adapter : adapters) {
        if (adapter.DNSServers.empty()) continue;
        if (baseline == nullptr) {
            baseline = &adapter.DNSServers;
            continue;
        }
        if (!sameStringSet(*baseline, adapter.DNSServers)) adapter.DifferentFromPrimary = true;
    }
}

}  // namespace velkaro
